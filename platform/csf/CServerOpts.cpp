/*
 * Reads the server's command line into option values, starting from the defaults held in the
 * header's fields. Each constructor sets the program name and description, then hands every
 * argument after the program name to Parse. Parse records switches and paths and stops at the
 * first bad argument, leaving the reason in m_Error. GetUsage builds the help text from the name
 * and description.
 */
#include "csf/CServerOpts.h"

namespace CSF {

CServerOpts::CServerOpts(int argc, char** argv, const std::string& name, const std::string& description)
    : CServerOpts(argc, const_cast<const char* const*>(argv), name, description)
{
}

CServerOpts::CServerOpts(int argc, const char* const* argv, const std::string& name, const std::string& description)
    : m_Name(name), m_Description(description)
{
    std::vector<std::string> args;
    // argv[0] is skipped, and a null argv[i] becomes an empty string, which Parse then reports as
    // an unknown option.
    for (int i = 1; i < argc && argv; ++i) {
        args.emplace_back(argv[i] ? argv[i] : "");
    }
    if (m_Name.empty()) {
        // Only the last path component is kept, so "/usr/bin/sollwind" gives "sollwind"; a missing
        // argv[0] falls back to "sollwind".
        std::string prog = (argc > 0 && argv && argv[0]) ? argv[0] : "sollwind";
        const auto slash = prog.rfind('/');
        m_Name = slash == std::string::npos ? prog : prog.substr(slash + 1);
    }
    Parse(args);
}

CServerOpts::CServerOpts(const std::vector<std::string>& args, const std::string& name, const std::string& description)
    : m_Name(name.empty() ? "sollwind" : name), m_Description(description)
{
    Parse(args);
}

void CServerOpts::Parse(const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A long form may carry its value after '=' ("--socket=/x" gives "/x"); otherwise the next
        // argument is consumed as the value. A short form such as "-s=/x" matches nothing here and
        // is reported as unknown.
        auto takeValue = [&](std::string& out) {
            const auto eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                out = a.substr(eq + 1);
                return;
            }
            if (i + 1 >= args.size()) {
                m_Error = "option " + a + " needs a value";
                return;
            }
            out = args[++i];
        };
        auto is = [&](const char* shortForm, const char* longForm) {
            return a == shortForm || a == longForm || a.rfind(std::string(longForm) + "=", 0) == 0;
        };
        if (is("-f", "--foreground")) {
            m_Foreground = true;
        } else if (is("-h", "--help")) {
            m_Help = true;
        } else if (is("-l", "--log-config")) {
            takeValue(m_LogConfig);
        } else if (is("-d", "--definitions")) {
            takeValue(m_Definitions);
        } else if (is("-s", "--socket")) {
            takeValue(m_Socket);
        } else {
            m_Error = "unknown option " + a;
        }
        // Parsing stops at the first error, so later arguments are never examined and their fields
        // keep their defaults.
        if (!m_Error.empty()) {
            return;
        }
    }
}

std::string CServerOpts::GetUsage() const
{
    std::string usage = "usage: " + m_Name + " [options]\n";
    if (!m_Description.empty()) {
        usage += m_Description + "\n";
    }
    usage += "  -f, --foreground        stay in the foreground\n"
             "  -l, --log-config PATH   log4cpp configuration file\n"
             "  -d, --definitions PATH  parameter definitions file\n"
             "  -s, --socket PATH       client socket\n"
             "  -h, --help              this text\n";
    return usage;
}

} // namespace CSF
