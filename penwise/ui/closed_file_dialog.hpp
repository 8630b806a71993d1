#pragma once

class QFileDialog;

namespace penwise::ui {

/// Once `dialog` has finished, its folder model does no more work on this
/// thread: it no longer watches the folders it listed, and the updates of a
/// listing under way, queued for it or still to come from its gatherer
/// thread, are dropped unread (taking one in reads the type of every file it
/// names). The dialog is not to be shown again; deleting it ends the listing.
void end_folder_work_when_finished(QFileDialog& dialog);

} // namespace penwise::ui
