// The initializer of the targets whose code under test logs through log4cpp: every input would
// otherwise print its refusals, and only the fuzzer's own report is of interest.
#include <log4cpp/Category.hh>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log4cpp::Category::getRoot().setPriority(log4cpp::Priority::FATAL);
    return 0;
}
