// Destroying the application object with actions still posted or delayed must
// run none of them; the event queue then detaches their records, and the
// handles, dropped last, free them.
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/qt_string_converter.hpp"
#include "test_ui_application.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    penwise::qt_string_converter converter;
    int runs = 0;
    std::size_t pending_after_app = 0;
    {
        penwise::async::operation_handle a;
        penwise::async::operation_handle b;
        penwise::async::operation_handle c;
        std::unique_ptr<penwise::ui::ui_application> app;
        app = std::make_unique<penwise::test::test_ui_application>(argc, argv);
        penwise::async::event_queue queue(std::make_unique<penwise::ui::qt_event_queue_impl>(*app));
        a = queue.post_action([&] { ++runs; });
        b = queue.post_action_delayed(std::chrono::milliseconds(1), [&] { ++runs; });
        c = queue.post_action_delayed(std::chrono::milliseconds(5000), [&] { ++runs; });
        app.reset();
        pending_after_app = queue.pending_count();
    }
    if (runs != 0 || pending_after_app != 3) {
        std::fprintf(stderr, "FAILED: runs=%d pending=%zu\n", runs, pending_after_app);
        return 1;
    }
    std::puts("OK");
    return 0;
}
