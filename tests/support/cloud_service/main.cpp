// The cloud stand-in service as a program: quorvel-cloud-stand-in [--port N]
// [--user EMAIL PASSWORD NAME]... [--document EMAIL NAME TEXT]... Run the
// desktop program against it with
// --server-url http://127.0.0.1:N
#include "cloud_stand_in.hpp"

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Takes argc by reference and may strip options that Qt itself handles, so it comes before the
    // parsing loop; exec() at the end needs it too.
    QCoreApplication app(argc, argv);
    long port = 0;
    std::vector<std::array<std::string, 3>> accounts;
    std::vector<std::array<std::string, 3>> documents;
    // Accounts and documents are only collected here and applied once the service listens, so a
    // --document may come before the --user it belongs to. An option with too few values after it
    // falls through to the usage message.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // Rejects trailing text such as "80x", and the range check keeps the later cast to 16
            // bits lossless.
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "Error: invalid port\n");
                return 1;
            }
        } else if (arg == "--user" && i + 3 < argc) {
            accounts.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
            // Skips the three values; with --user at index 1, i becomes 4 and the loop goes on at
            // 5.
            i += 3;
        } else if (arg == "--document" && i + 3 < argc) {
            documents.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else {
            std::fprintf(stderr, "Usage: %s [--port N] [--user EMAIL PASSWORD NAME]... [--document EMAIL NAME TEXT]...\n",
                         argv[0]);
            return arg == "--help" ? 0 : 1;
        }
    }
    penwise::test::cloud_stand_in service(static_cast<std::uint16_t>(port));
    if (!service.listening()) {
        std::fprintf(stderr, "Error: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    for (const auto& [email, password, name] : accounts) {
        const std::string key = service.add_user(email, password, name);
        std::printf("account %s key %s\n", email.c_str(), key.c_str());
    }
    // Runs after the accounts are added, because a document needs an existing account.
    for (const auto& [email, name, text] : documents) {
        if (!service.add_document(email, name, text)) {
            std::fprintf(stderr, "Error: no account %s for document %s\n", email.c_str(), name.c_str());
            return 1;
        }
    }
    // The request is recorded before this callback runs, so the printed count includes it.
    service.on_request([&service](const penwise::test::cloud_request& request) {
        std::printf("%s %s -> %zu requests\n", request.method.c_str(), request.target.c_str(),
                    service.requests().size());
        // Output to a pipe or file is usually block-buffered, so without the flush a reader would
        // see the lines late.
        std::fflush(stdout);
    });
    // Prints the service's own URL, since with port 0 the system picks the port.
    std::printf("listening on %s\n", service.base_url().c_str());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
