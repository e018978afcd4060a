/*
 * Builds a tshark command that prints the requested fields tab-separated, one line per packet,
 * with repeated values joined by commas. It runs the command, keeps only the final output line and
 * splits that line into exactly one column per requested field.
 */
#include "support/TsharkFields.h"

#include "xp/CProgramRunner.h"

#include <sstream>

namespace TestSupport {

std::vector<std::string> TsharkLastPacketFields(const std::string& pcap, const std::vector<std::string>& fields)
{
    std::vector<std::string> argv = {"tshark", "-n", "-r",           pcap, "-T",
                                     "fields", "-E", "separator=/t", "-E", "aggregator=,"};
    for (const std::string& field : fields) {
        argv.push_back("-e");
        argv.push_back(field);
    }
    std::string output;
    if (XP::CProgramRunner::Run(argv, &output) != 0) {
        return {};
    }
    // Empty output leaves last empty, so every column comes out empty.
    std::string last;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        last = line;
    }
    std::vector<std::string> columns;
    std::stringstream in(last);
    // Padding with empty strings keeps the result the same size as fields even when tshark printed
    // fewer columns, e.g. three fields and the line "a\tb" give {"a", "b", ""}.
    for (std::string column; columns.size() < fields.size();) {
        if (!std::getline(in, column, '\t')) {
            column.clear();
        }
        columns.push_back(column);
    }
    return columns;
}

} // namespace TestSupport
