#pragma once

#include "penwise/app/text_action.hpp"

#include <QIcon>

#include <optional>

namespace penwise::ui {

/// The built-in SVG icon ":/images/<name>.svg".
QIcon load_icon(const QString& name);

/// Renders an icon record at 16, 24, 32 and 48 pixels. Data that cannot be
/// decoded or read gives an icon without pixmaps.
QIcon load_icon(const app_icon& icon);

/// The built-in SVG icon ":/images/<name>.svg" as an icon record (Base64 of the
/// file's bytes, format "svg"); empty when there is no such icon.
std::optional<app_icon> load_app_icon(const QString& name);

} // namespace penwise::ui
