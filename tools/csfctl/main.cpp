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
// Exit status: 0 done, 1 refused by the server (or a name asked for does not exist), 2 server
// not reachable, 64 usage.
#include "csf/COid.h"
#include "csf/CParam.h"
#include "csf/CSocketClient.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Status 1 covers both a server refusal and a name from "get" that the reply does not contain.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_UNREACHABLE = 2;
// 64 is the value sysexits.h uses for usage errors.
constexpr int EXIT_USAGE = 64;

// Written only by the signal handler and polled by the watch loop; volatile sig_atomic_t is the
// type a handler may safely write.
volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

// Returns the usage status so callers can return it directly; for --help, main discards it and
// exits 0.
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

// Transport failures (connect lost, timeout) give 2. A reply without a true "ok" gives 1 and
// prints its "error" text, or "refused" when there is none. The reply stays filled in either way,
// so main can still print it with --json.
int Exchange(CSF::CSocketClient& client, const Options_t& opts, const CSF::CParam& request, CSF::CParam& reply)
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

// values is keyed by name, each entry keyed by instance string, and the two are concatenated: name
// "lampLevel" with key ".1" prints "lampLevel.1 = 40".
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
    // The directory is resolved on the local filesystem; the server is told the device-side path
    // "/mnt/upload/NAME" built at the end.
    const fs::path dir = XP::DeviceRoot::Resolve("/mnt/upload/");
    const fs::path source = fs::absolute(file, ec);
    if (ec || !fs::is_regular_file(source, ec)) {
        std::cerr << "csfctl: " << file << " is not a readable file\n";
        return false;
    }
    const fs::path canonDir = fs::weakly_canonical(dir, ec);
    const fs::path canonSource = fs::weakly_canonical(source, ec);
    const std::string name = source.filename().string();
    // Comparing canonical forms catches a file already in the upload directory even when it is
    // given through a relative path or symlink, which avoids copying it onto itself.
    if (canonSource.parent_path() != canonDir) {
        fs::create_directories(dir, ec);
        // An existing file of the same name in the upload directory is replaced.
        fs::copy_file(source, dir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "csfctl: cannot copy " << file << " to " << dir.string() << ": " << ec.message() << "\n";
            return false;
        }
    }
    devicePath = std::string("/mnt/upload/") + name;
    return true;
}


// A name asked for without '%' that the reply does not hold does not exist; a pattern that
// matches nothing is no error.
std::vector<std::string> MissingNames(const std::vector<std::string>& asked, const CSF::CParam& values)
{
    // With a dot, the instance goes through COid so it matches the reply's key form. For example,
    // "lampGlow.1" is missing when the reply has no "lampGlow" entry holding that instance.
    // Without a dot, the name must have at least one instance.
    std::vector<std::string> missing;
    for (const auto& a : asked) {
        if (a.find('%') != std::string::npos) {
            continue;
        }
        const auto dot = a.find('.');
        const std::string name = a.substr(0, dot);
        const bool found = dot == std::string::npos
                               ? values[name].Length() > 0
                               : values[name].KeyExists(CSF::COid(a.substr(dot)).OidStr());
        if (!found) {
            missing.push_back(a);
        }
    }
    return missing;
}

// ---- one row per command: argument check, request, printing of the reply ----------------

using Args_t = std::vector<std::string>;

// main finds the row by name, checks the arguments with argsOk, and calls build before connecting.
// It then sends the request and passes the reply to print.
struct Command_t {
    const char* name;
    bool (*argsOk)(const Args_t& args);
    // Fills the request; 0, or the exit status when the command cannot be sent.
    int (*build)(const Options_t& opts, const Args_t& args, CSF::CParam& request);
    // Prints the reply; the exit status.
    int (*print)(const Options_t& opts, const Args_t& args, const CSF::CParam& reply, CSF::CSocketClient& client);
};

bool SomeArgs(const Args_t& args)
{
    return !args.empty();
}

bool NoArgs(const Args_t& args)
{
    return args.empty();
}

bool TwoArgs(const Args_t& args)
{
    return args.size() == 2;
}

// Sends the arguments unchanged; patterns and instance-less names are resolved by the server.
int BuildGet(const Options_t&, const Args_t& args, CSF::CParam& request)
{
    request["op"] = CSF::CParam("get");
    request["names"] = TextList(args);
    return 0;
}

// Prints the found values first, then reports each missing name on stderr, so partial output can
// come with status 1.
int PrintGet(const Options_t& opts, const Args_t& args, const CSF::CParam& reply, CSF::CSocketClient&)
{
    if (opts.json) {
        std::cout << reply["values"].Serialize(true) << "\n";
    } else {
        PrintTable(reply["values"]);
    }
    const std::vector<std::string> missing = MissingNames(args, reply["values"]);
    for (const auto& m : missing) {
        std::cerr << "csfctl: no such parameter " << m << "\n";
    }
    return missing.empty() ? 0 : EXIT_REFUSED;
}

// Splits at the first '=' and the first '.': "lampLevel.1=40" gives name "lampLevel", inst ".1"
// and value "40", and a value may itself hold '=' or '.'. The argument is rejected when it has no
// '=' or no dot, when it starts with the dot, or when its first dot comes after the '=' (as in
// "lampLevel=5.0"). Any bad argument fails the whole command with 64 before a connection is made.
int BuildSet(const Options_t&, const Args_t& args, CSF::CParam& request)
{
    request["op"] = CSF::CParam("set");
    CSF::CParam ops(CSF::CParam::TYPE_ARRAY);
    for (const auto& a : args) {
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
    return 0;
}

// A successful set or upload prints nothing in text mode; only its exit status tells the result.
int PrintAck(const Options_t& opts, const Args_t&, const CSF::CParam& reply, CSF::CSocketClient&)
{
    if (opts.json) {
        std::cout << reply.Serialize() << "\n";
    }
    return 0;
}

int BuildWatch(const Options_t&, const Args_t& args, CSF::CParam& request)
{
    request["op"] = CSF::CParam("watch");
    request["patterns"] = TextList(args);
    return 0;
}

// Keeps reading the connection that carried the watch request. The 500 ms read timeout means
// g_Stop is checked at least twice a second. A failed read on a live connection is just a timeout.
// Lines that do not parse or carry no "event" key are skipped. endl flushes each event, so a
// reader on a pipe sees it at once.
int PrintWatch(const Options_t& opts, const Args_t&, const CSF::CParam&, CSF::CSocketClient& client)
{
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
    return 0;
}

int BuildList(const Options_t&, const Args_t&, CSF::CParam& request)
{
    request["op"] = CSF::CParam("list");
    return 0;
}

// Text lines are name plus instance, then the kind, plus a row count for entries that carry
// "rows".
int PrintList(const Options_t& opts, const Args_t&, const CSF::CParam& reply, CSF::CSocketClient&)
{
    const CSF::CParam& groups = reply["groups"];
    if (opts.json) {
        std::cout << groups.Serialize(true) << "\n";
        return 0;
    }
    for (size_t i = 0; i < groups.Length(); ++i) {
        const CSF::CParam& g = groups[i];
        std::cout << g["name"].ToString() << g["inst"].ToString() << " " << g["kind"].ToString();
        if (g.KeyExists("rows")) {
            std::cout << " (" << g["rows"].Length() << " rows)";
        }
        std::cout << "\n";
    }
    return 0;
}

int BuildRows(const Options_t&, const Args_t& args, CSF::CParam& request)
{
    request["op"] = CSF::CParam("rows");
    request["groups"] = TextList(args);
    return 0;
}

// Three levels: group key, row key, then one indented "column = value" line per column.
int PrintRows(const Options_t& opts, const Args_t&, const CSF::CParam& reply, CSF::CSocketClient&)
{
    const CSF::CParam& groups = reply["rows"];
    if (opts.json) {
        std::cout << groups.Serialize(true) << "\n";
        return 0;
    }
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
    return 0;
}

// Staging runs before any connection; a file that cannot be read or copied gives status 1, not 64.
// "name" is the file name as given, and "path" is where the server finds the copy.
int BuildUpload(const Options_t& opts, const Args_t& args, CSF::CParam& request)
{
    std::string path;
    if (!StageUpload(args[1], path)) {
        return EXIT_REFUSED;
    }
    request["op"] = CSF::CParam("upload");
    request["target"] = CSF::CParam(args[0]);
    request["path"] = CSF::CParam(path);
    request["name"] = CSF::CParam(std::filesystem::path(args[1]).filename().string());
    request["timeout_ms"] = CSF::CParam::FromUInt(opts.timeoutMs);
    return 0;
}

// clang-format off
const Command_t COMMANDS[] = {
    {"get",    SomeArgs, BuildGet,    PrintGet},
    {"set",    SomeArgs, BuildSet,    PrintAck},
    {"watch",  SomeArgs, BuildWatch,  PrintWatch},
    {"list",   NoArgs,   BuildList,   PrintList},
    {"rows",   SomeArgs, BuildRows,   PrintRows},
    {"upload", TwoArgs,  BuildUpload, PrintAck},
};
// clang-format on

// Options before the command; the rest are the command's arguments. False on a usage error.
bool ParseOptions(int argc, char** argv, Options_t& opts, Args_t& args, bool& help)
{
    // Options count only before the command word: once args has its first element, every later
    // word is taken as an argument, even one starting with '-'.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string t;
        int64_t ms = 0;
        if (!args.empty()) {
            args.push_back(a);
        } else if (a == "--json") {
            opts.json = true;
        } else if (a == "--socket" || a == "--requester") {
            if (!value(a == "--socket" ? opts.socket : opts.requester)) {
                return false;
            }
        } else if (a == "--timeout") {
            // The timeout must parse as a positive number; a missing value, text or zero is a
            // usage error.
            if (!value(t) || !CSF::CParam::ParseNumber(t, ms) || ms <= 0) {
                return false;
            }
            opts.timeoutMs = static_cast<uint32_t>(ms);
        } else if (a == "-h" || a == "--help") {
            help = true;
            return true;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            args.push_back(a);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options_t opts;
    Args_t args;
    bool help = false;
    if (!ParseOptions(argc, argv, opts, args, help)) {
        return Usage();
    }
    if (help) {
        Usage();
        return 0;
    }
    const Command_t* command = nullptr;
    // Command names are distinct, so at most one row matches even though the loop does not stop
    // early.
    for (const auto& row : COMMANDS) {
        if (!args.empty() && args[0] == row.name) {
            command = &row;
        }
    }
    // rest holds the command's arguments without the command word; it is empty when there was no
    // command at all.
    const Args_t rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    if (!command || !command->argsOk(rest)) {
        return Usage();
    }
    CSF::CParam request(CSF::CParam::TYPE_OBJECT);
    request["requester"] = CSF::CParam(opts.requester);
    // Building before connecting lets bad "set" syntax or a failed upload staging fail without
    // needing a server.
    if (const int status = command->build(opts, rest, request); status != 0) {
        return status;
    }
    CSF::CSocketClient client;
    if (!client.Connect(opts.socket)) {
        // Reports errno as it was left by the failed connect.
        std::cerr << "csfctl: cannot reach the parameter server at " << opts.socket << ": " << std::strerror(errno) << "\n";
        return EXIT_UNREACHABLE;
    }
    CSF::CParam reply;
    const int status = Exchange(client, opts, request, reply);
    if (status != 0) {
        // With --json a refusal also prints the server's reply object on stdout, next to the error
        // line on stderr.
        if (opts.json && status == EXIT_REFUSED) {
            std::cout << reply.Serialize() << "\n";
        }
        return status;
    }
    // The client is passed on because watch keeps reading events from this same connection.
    return command->print(opts, rest, reply, client);
}
