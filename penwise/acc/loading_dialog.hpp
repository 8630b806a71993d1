#pragma once

namespace penwise::acc {

/// The dialog shown while the account is checked with the service.
class loading_dialog {
public:
    virtual ~loading_dialog() {}

    /// The dialog destroys itself on a later turn of the event loop.
    virtual void delete_later() = 0;
};

} // namespace penwise::acc
