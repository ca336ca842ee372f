// vmrsh: run one remote command by rexec or rsh and copy its output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"
#include "vmrshv11.h"

namespace {

int Fail(const char* what) {
    char text[512];
    const DWORD error = RshGetLastError();
    if (RshGetErrorStringA(error, text, sizeof(text)) == 0) {
        std::snprintf(text, sizeof(text), "error 0x%08lX", static_cast<unsigned long>(error));
    }
    std::fprintf(stderr, "vmrsh: %s: %s\n", what, text);
    return 1;
}

// Reads the password from the environment and scrubs the copy we made.
class Password {
public:
    explicit Password(const std::string& variable) {
        if (!variable.empty()) {
            if (const char* value = std::getenv(variable.c_str())) {
                text_ = value;
            }
        }
    }
    ~Password() { SecureZeroMemory(text_.data(), text_.size()); }
    const char* get() const { return text_.empty() ? nullptr : text_.c_str(); }

private:
    std::string text_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    if (!RshInitializeA(nullptr, 0)) {
        return Fail("initialize");
    }
    const DWORD flags = options.ipv6 ? RSH_OPTION_PREFER_IPV6 : RSH_OPTION_DEFAULT;
    HCLIENT client;
    {
        Password password(options.passwordVariable);
        if (!options.passwordVariable.empty() && password.get() == nullptr) {
            std::fprintf(stderr, "vmrsh: environment variable %s is not set\n", options.passwordVariable.c_str());
            RshUninitialize();
            return 2;
        }
        client = RshExecuteA(options.host.c_str(), options.port, options.timeout, flags, options.user.c_str(),
                             password.get(), options.command.c_str());
    }
    if (client == INVALID_CLIENT) {
        const int status = Fail(options.host.c_str());
        RshUninitialize();
        return status;
    }
    int status = 0;
    char buffer[16384];
    for (;;) {
        const INT count = RshRead(client, buffer, sizeof(buffer));
        if (count == 0) {
            break;
        }
        if (count == RSH_ERROR) {
            status = Fail("read");
            break;
        }
        std::fwrite(buffer, 1, static_cast<size_t>(count), stdout);
    }
    std::fflush(stdout);
    RshDisconnect(client);
    RshUninitialize();
    return status;
}
