/*
 * Checks XP::CResolverConfig on one table of cases that feeds two tests. The first compares Parse
 * results with the expected search domains, name servers and first search domain. The second runs
 * the same texts through the C library in a forked child and compares the two line by line. Load
 * is checked on its own through a TempRoot, including what a failed Load leaves behind. The child
 * reports through a pipe, and a leading '!' marks an error text instead of a result.
 */
#include "xp/CResolverConfig.h"
// The resolver configuration: search domains and name servers from resolv.conf texts, checked
// against expectations and, where the test may make a mount namespace, against what the C
// library's res_init reads from the same text.
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace CResolverConfigTestFile {

namespace {

// One resolv.conf text with the search domains and IPv4 name servers it must yield, in order; an
// empty vector means nothing is expected.
struct Case_t {
    const char* name;
    const char* text;
    std::vector<std::string> search;
    std::vector<std::string> servers;
};

const std::vector<Case_t>& Cases()
{
    // Built once and shared by both tests. The cases work out as follows: the later of domain and
    // search wins, and domain keeps only its first word. In "several" the fourth name server is
    // dropped, since only three are expected. "127.1" comes back as 127.0.0.1. A line starting
    // with a space, a bare keyword and an unparsable address yield nothing.
    static const std::vector<Case_t> cases = {
        {"search", "search sim.local\nnameserver 127.0.0.1\n", {"sim.local"}, {"127.0.0.1"}},
        {"domain", "domain example.org\nnameserver 10.0.0.1\n", {"example.org"}, {"10.0.0.1"}},
        {"domain then search", "domain a.example\nsearch b.example c.example\n", {"b.example", "c.example"}, {}},
        {"search then domain", "search b.example c.example\ndomain a.example extra\n", {"a.example"}, {}},
        {"several",
         "# a comment\n; another\nsearch\tone.example  two.example\tthree.example\n"
         "nameserver 192.0.2.1\nnameserver 192.0.2.2 # trailing words\nnameserver 192.0.2.3\n"
         "nameserver 192.0.2.4\noptions ndots:2\n",
         {"one.example", "two.example", "three.example"},
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
        {"none", "nameserver 127.1\n", {}, {"127.0.0.1"}},
        {"not at line start", " search x.example\nsearch\nnameserver bogus\nnameserver\n", {}, {}},
        {"empty", "", {}, {}},
    };
    return cases;
}

TEST(CResolverConfigTest, ReadsSearchDomainsAndNameServers)
{
    for (const Case_t& c : Cases()) {
        // Names the failing case, since every case runs inside one test.
        SCOPED_TRACE(c.name);
        XP::CResolverConfig config;
        config.Parse(c.text);
        EXPECT_EQ(config.SearchDomains(), c.search);
        EXPECT_EQ(config.NameServers(), c.servers);
        // With no search domain, the first search domain is expected to be the empty string.
        EXPECT_EQ(config.FirstSearchDomain(), c.search.empty() ? "" : c.search.front());
    }
}

TEST(CResolverConfigTest, LoadsThroughTheDeviceRootAndAMissingFileIsEmpty)
{
    TestSupport::TempRoot root;
    XP::CResolverConfig config;
    // Stale data goes in first, so the failed Load below shows that earlier results are cleared
    // rather than kept.
    config.Parse("search stale.example\n");
    // The root holds no /etc/resolv.conf yet, so Load reports failure.
    EXPECT_FALSE(config.Load());
    EXPECT_TRUE(config.SearchDomains().empty());
    root.WriteFile("/etc/resolv.conf", "search sim.local\nnameserver 127.0.0.1\n");
    // The file now exists under the root, so Load reads it through the device root.
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.FirstSearchDomain(), "sim.local");
    EXPECT_EQ(config.NameServers(), std::vector<std::string>{"127.0.0.1"});
}

// In a child with mount and host-name namespaces of its own: the file is bound over
// /etc/resolv.conf and the host name has no domain, so res_init reads only the text. The
// child writes its search domains, a blank line, then its IPv4 name servers.
std::string LibcReads(const std::string& file, std::string& error)
{
    // fds[0] is the read end the parent keeps; fds[1] is the write end the child uses.
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::strerror(errno);
        return "";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Writes the failing step and the errno text behind a '!', so the parent can tell an error
        // from a result, then ends the child.
        auto fail = [&](const char* what) {
            const std::string text = std::string("!") + what + ": " + std::strerror(errno);
            (void)!write(fds[1], text.data(), text.size());
            // _exit skips the atexit handlers and stream flushing copied from the parent process,
            // which would otherwise run a second time.
            _exit(1);
        };
        if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) {
            fail("unshare");
        }
        // Makes every mount private, so the bind below stays in this namespace and never appears
        // over the host's file.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("private mounts");
        }
        if (mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            fail("bind resolv.conf");
        }
        // A host name without a dot gives res_init no domain to add to the search list.
        if (sethostname("unit", 4) != 0) {
            fail("sethostname");
        }
        // LOCALDOMAIN would override the search list taken from the file.
        unsetenv("LOCALDOMAIN");
        if (res_init() != 0) {
            fail("res_init");
        }
        std::string out;
        // The list ends at MAXDNSRCH entries or at the first null pointer.
        for (int i = 0; i < MAXDNSRCH && _res.dnsrch[i]; ++i) {
            out += std::string(_res.dnsrch[i]) + "\n";
        }
        // This blank line separates domains from servers, matching the layout built from the
        // parser.
        out += "\n";
        for (int i = 0; i < _res.nscount; ++i) {
            char text[INET_ADDRSTRLEN] = {};
            // Only IPv4 servers are written; any others are left out of the text.
            if (_res.nsaddr_list[i].sin_family == AF_INET) {
                out += std::string(inet_ntop(AF_INET, &_res.nsaddr_list[i].sin_addr, text, sizeof(text))) + "\n";
            }
        }
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    // Closing the parent's copy of the write end lets read return 0 once the child exits.
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (!out.empty() && out[0] == '!') {
        error = out.substr(1);
        return "";
    }
    return out;
}

TEST(CResolverConfigTest, ReadsAsTheLibcResolverDoesInAMountNamespace)
{
    // Checked first, so an unprivileged run skips instead of failing inside the child.
    if (geteuid() != 0) {
        GTEST_SKIP() << "binding a file over /etc/resolv.conf needs a mount namespace, which needs root";
    }
    TestSupport::TempRoot root;
    for (const Case_t& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same file, which the child then binds.
        const std::string path = root.WriteFile("/resolv.conf", c.text);
        std::string error;
        const std::string libc = LibcReads(path, error);
        // The first failure to set up namespaces ends the whole test as skipped, since no later
        // case could succeed either.
        if (!error.empty()) {
            GTEST_SKIP() << "no mount namespace here: " << error;
        }
        XP::CResolverConfig config;
        config.Parse(c.text);
        // Builds the same layout the child writes: domains, a blank line, then servers.
        std::string ours;
        for (const std::string& domain : config.SearchDomains()) {
            ours += domain + "\n";
        }
        ours += "\n";
        for (const std::string& server : config.NameServers()) {
            ours += server + "\n";
        }
        // Without a name server in the file the C library asks the local host.
        if (config.NameServers().empty()) {
            ours += "127.0.0.1\n";
        }
        EXPECT_EQ(ours, libc);
    }
}

} // namespace

} // namespace CResolverConfigTestFile
