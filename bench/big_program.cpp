// A program of about 32 MiB (its initialised data), signed by the build for the update
// benchmark: the size of a real hub build with its resources.
#include <cstddef>

// One byte set, so the whole array lives in the file rather than in zero-filled memory.
extern const unsigned char g_payload[32u << 20];
const unsigned char g_payload[32u << 20] = {1};

int main(int argc, char**) { return g_payload[static_cast<std::size_t>(argc) * 4096u]; }
