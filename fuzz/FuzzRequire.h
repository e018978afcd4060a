#pragma once
// The fuzz targets' invariant check: a broken invariant stops the run the way a crash does, so
// that libFuzzer keeps the input that broke it.
namespace Fuzz {

// Stops the run with a message when an invariant does not hold.
void Require(bool condition, const char* what);

} // namespace Fuzz
