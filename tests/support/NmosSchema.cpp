/*
 * Validates JSON documents against NMOS schemas by writing each document to a temporary file and
 * running the schema_check.py script with python3 once for all pairs. Available checks the
 * schemas, the interpreter and the jsonschema import in that order and reports the first one
 * missing.
 */
#include "support/NmosSchema.h"

#include "support/ChildProcess.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace TestSupport::NmosSchema {

namespace {

const char* const PYTHON = "/usr/bin/python3";

std::string SchemaDir()
{
    // SOLLWIND_SOURCE_DIR is joined to the path as a string literal at compile time.
    return SOLLWIND_SOURCE_DIR "/../shared/nmos-schemas";
}

std::string Script()
{
    return SOLLWIND_SOURCE_DIR "/tests/support/nmos/schema_check.py";
}

} // namespace

bool Available(std::string* why)
{
    // is-04/node.json serves as the marker that the schema tree is present.
    if (!std::filesystem::exists(SchemaDir() + "/is-04/node.json")) {
        *why = "the NMOS schemas are not at " + SchemaDir();
        return false;
    }
    if (access(PYTHON, X_OK) != 0) {
        *why = std::string(PYTHON) + " is missing";
        return false;
    }
    std::string output;
    if (ChildProcess::Run({PYTHON, "-c", "import jsonschema"}, &output) != 0) {
        *why = "python3-jsonschema is not installed: " + output;
        return false;
    }
    return true;
}

std::string Check(const std::string& schema, const std::string& document)
{
    return CheckAll({{schema, document}});
}

std::string CheckAll(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // The counter together with the process id keeps file names distinct across calls, threads and
    // test processes running at the same time.
    static std::atomic<unsigned> s_Count{0};
    std::vector<std::string> argv = {PYTHON, Script()};
    std::vector<std::string> files;
    for (const auto& [schema, document] : pairs) {
        const std::string path = std::filesystem::temp_directory_path().string() + "/nmos-schema-" +
                                 std::to_string(getpid()) + "-" + std::to_string(s_Count++) + ".json";
        std::ofstream(path, std::ios::trunc) << document;
        files.push_back(path);
        // The script gets schema and document paths in alternating order, one pair after another.
        argv.push_back(SchemaDir() + "/" + schema);
        argv.push_back(path);
    }
    std::string output;
    const int status = ChildProcess::Run(argv, &output);
    // Temporary files are removed whatever the validator's result.
    for (const auto& file : files) {
        std::remove(file.c_str());
    }
    if (status == 0) {
        return "";
    }
    // A non-zero exit with no output still yields a non-empty message, so a comparison with ""
    // fails.
    return output.empty() ? "schema check ended with " + std::to_string(status) : output;
}

} // namespace TestSupport::NmosSchema
