// csfctl: a command-line client of the parameter server.
//
//   csfctl [options] get NAME[.INST]...        values (patterns with '%' allowed)
//   csfctl [options] set NAME.INST=VALUE...    one transaction of all the writes
//   csfctl [options] watch PATTERN...          stream changes until interrupted
//   csfctl [options] list                      groups and lists
//   csfctl [options] rows GROUP...             rows of groups and lists
//   csfctl [options] upload CONSUMER FILE      hand an uploaded file to its consumer
// options: --json (machine-readable output), --socket PATH (device path, default
// "/tmp/CSF.in"), --timeout MS (default 10000), --requester NAME.
// Exit status: 0 done, 1 refused by the server, 2 server not reachable, 64 usage.
#include "csf/CParam.h"
#include "csf/internal/CSocketClient.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_UNREACHABLE = 2;
constexpr int EXIT_USAGE = 64;

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

int Usage()
{
    std::cerr << "usage: csfctl [--json] [--socket PATH] [--timeout MS] [--requester NAME] COMMAND ARGS\n"
                 "  get NAME[.INST]...       read values ('%' matches anything)\n"
                 "  set NAME.INST=VALUE...   write values in one transaction\n"
                 "  watch PATTERN...         print changes until interrupted\n"
                 "  list                     groups and lists\n"
                 "  rows GROUP...            rows of groups and lists\n"
                 "  upload CONSUMER FILE     hand a file to an upload consumer\n";
    return EXIT_USAGE;
}

struct Options_t {
    bool json = false;
    std::string socket = "/tmp/CSF.in";
    uint32_t timeoutMs = 10000;
    std::string requester = "csf.csfctl";
};

CSF::CParam TextList(const std::vector<std::string>& texts)
{
    CSF::CParam list(CSF::CParam::TYPE_ARRAY);
    for (const auto& t : texts) {
        list.AddParam(CSF::CParam(t));
    }
    return list;
}

int Exchange(CSF::internal::CSocketClient& client, const Options_t& opts, const CSF::CParam& request, CSF::CParam& reply)
{
    std::string error;
    if (!client.Request(request, reply, opts.timeoutMs, &error)) {
        std::cerr << "csfctl: " << error << "\n";
        return EXIT_UNREACHABLE;
    }
    if (!reply["ok"].ToBool(false)) {
        std::cerr << "csfctl: " << reply["error"].ToString("refused") << "\n";
        return EXIT_REFUSED;
    }
    return 0;
}

void PrintTable(const CSF::CParam& values)
{
    for (size_t i = 0; i < values.Length(); ++i) {
        const CSF::CParam& insts = values[i];
        for (size_t j = 0; j < insts.Length(); ++j) {
            std::cout << values.GetKey(i) << insts.GetKey(j) << " = " << insts[j].ToString() << "\n";
        }
    }
}

// The file is copied into the upload directory unless it is there already.
bool StageUpload(const std::string& file, std::string& devicePath)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = XP::DeviceRoot::Resolve("/mnt/upload/");
    const fs::path source = fs::absolute(file, ec);
    if (ec || !fs::is_regular_file(source, ec)) {
        std::cerr << "csfctl: " << file << " is not a readable file\n";
        return false;
    }
    const fs::path canonDir = fs::weakly_canonical(dir, ec);
    const fs::path canonSource = fs::weakly_canonical(source, ec);
    const std::string name = source.filename().string();
    if (canonSource.parent_path() != canonDir) {
        fs::create_directories(dir, ec);
        fs::copy_file(source, dir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "csfctl: cannot copy " << file << " to " << dir.string() << ": " << ec.message() << "\n";
            return false;
        }
    }
    devicePath = std::string("/mnt/upload/") + name;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options_t opts;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (!args.empty()) {
            args.push_back(a);
        } else if (a == "--json") {
            opts.json = true;
        } else if (a == "--socket") {
            if (!value(opts.socket)) {
                return Usage();
            }
        } else if (a == "--requester") {
            if (!value(opts.requester)) {
                return Usage();
            }
        } else if (a == "--timeout") {
            std::string t;
            int64_t ms = 0;
            if (!value(t) || !CSF::CParam::ParseNumber(t, ms) || ms <= 0) {
                return Usage();
            }
            opts.timeoutMs = static_cast<uint32_t>(ms);
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) {
        return Usage();
    }
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());

    CSF::CParam request(CSF::CParam::TYPE_OBJECT);
    request["requester"] = CSF::CParam(opts.requester);
    if (command == "get" && !rest.empty()) {
        request["op"] = CSF::CParam("get");
        request["names"] = TextList(rest);
    } else if (command == "set" && !rest.empty()) {
        request["op"] = CSF::CParam("set");
        CSF::CParam ops(CSF::CParam::TYPE_ARRAY);
        for (const auto& a : rest) {
            const auto eq = a.find('=');
            const auto dot = a.find('.');
            if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot > eq) {
                std::cerr << "csfctl: set takes NAME.INST=VALUE, not " << a << "\n";
                return EXIT_USAGE;
            }
            CSF::CParam op(CSF::CParam::TYPE_OBJECT);
            op["name"] = CSF::CParam(a.substr(0, dot));
            op["inst"] = CSF::CParam(a.substr(dot, eq - dot));
            op["value"] = CSF::CParam(a.substr(eq + 1));
            ops.AddParam(op);
        }
        request["ops"] = ops;
    } else if (command == "watch" && !rest.empty()) {
        request["op"] = CSF::CParam("watch");
        request["patterns"] = TextList(rest);
    } else if (command == "list" && rest.empty()) {
        request["op"] = CSF::CParam("list");
    } else if (command == "rows" && !rest.empty()) {
        request["op"] = CSF::CParam("rows");
        request["groups"] = TextList(rest);
    } else if (command == "upload" && rest.size() == 2) {
        std::string path;
        if (!StageUpload(rest[1], path)) {
            return EXIT_REFUSED;
        }
        request["op"] = CSF::CParam("upload");
        request["target"] = CSF::CParam(rest[0]);
        request["path"] = CSF::CParam(path);
        request["name"] = CSF::CParam(std::filesystem::path(rest[1]).filename().string());
        request["timeout_ms"] = CSF::CParam::FromUInt(opts.timeoutMs);
    } else {
        return Usage();
    }

    CSF::internal::CSocketClient client;
    if (!client.Connect(opts.socket)) {
        std::cerr << "csfctl: cannot reach the parameter server at " << opts.socket << ": " << std::strerror(errno) << "\n";
        return EXIT_UNREACHABLE;
    }
    CSF::CParam reply;
    const int status = Exchange(client, opts, request, reply);
    if (status != 0) {
        if (opts.json && status == EXIT_REFUSED) {
            std::cout << reply.Serialize() << "\n";
        }
        return status;
    }
    if (command == "get") {
        if (opts.json) {
            std::cout << reply["values"].Serialize(true) << "\n";
        } else {
            PrintTable(reply["values"]);
        }
    } else if (command == "set" || command == "upload") {
        if (opts.json) {
            std::cout << reply.Serialize() << "\n";
        }
    } else if (command == "list") {
        const CSF::CParam& groups = reply["groups"];
        if (opts.json) {
            std::cout << groups.Serialize(true) << "\n";
        } else {
            for (size_t i = 0; i < groups.Length(); ++i) {
                const CSF::CParam& g = groups[i];
                std::cout << g["name"].ToString() << g["inst"].ToString() << " " << g["kind"].ToString();
                if (g.KeyExists("rows")) {
                    std::cout << " (" << g["rows"].Length() << " rows)";
                }
                std::cout << "\n";
            }
        }
    } else if (command == "rows") {
        if (opts.json) {
            std::cout << reply["rows"].Serialize(true) << "\n";
        } else {
            const CSF::CParam& groups = reply["rows"];
            for (size_t i = 0; i < groups.Length(); ++i) {
                const CSF::CParam& rows = groups[i];
                for (size_t j = 0; j < rows.Length(); ++j) {
                    std::cout << groups.GetKey(i) << " " << rows.GetKey(j) << "\n";
                    const CSF::CParam& cols = rows[j];
                    for (size_t k = 0; k < cols.Length(); ++k) {
                        std::cout << "  " << cols.GetKey(k) << " = " << cols[k].ToString() << "\n";
                    }
                }
            }
        }
    } else if (command == "watch") {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::cout.flush();
        std::string line;
        while (!g_Stop) {
            if (!client.ReadLine(line, 500)) {
                if (!client.IsConnected()) {
                    std::cerr << "csfctl: the server closed the connection\n";
                    return EXIT_UNREACHABLE;
                }
                continue;
            }
            CSF::CParam event;
            if (!event.Deserialize(line) || !event.KeyExists("event")) {
                continue;
            }
            if (opts.json) {
                std::cout << line << std::endl;
            } else {
                std::cout << event["name"].ToString() << event["inst"].ToString() << ": " << event["old"].ToString()
                          << " -> " << event["new"].ToString() << std::endl;
            }
        }
    }
    return 0;
}
