#pragma once

namespace penwise::acc {

/// The dialog shown while signing out at the service.
class logout_dialog {
public:
    virtual ~logout_dialog() {}

    /// The dialog destroys itself on a later turn of the event loop.
    virtual void delete_later() = 0;
};

} // namespace penwise::acc
