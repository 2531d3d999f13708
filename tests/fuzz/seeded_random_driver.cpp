// Runs a fuzz target where clang's libFuzzer is missing: it feeds the target
// seeded random inputs, the same ones for the same seed.
//
//     PROGRAM [-runs=N] [-seed=S]
//
// Half the bytes are drawn from those the wire format gives a meaning to (SLIP's
// END and escapes, the response code, op codes and results), so that short random
// inputs still make frames, escapes and replies.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::uint8_t meaningful_bytes[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04,
                                             0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0xFF};
constexpr std::size_t longest_input = 64;

unsigned long option_value(int argc, char** argv, const std::string& name, unsigned long otherwise)
{
    const std::string prefix = "-" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.compare(0, prefix.size(), prefix) == 0)
            return std::stoul(argument.substr(prefix.size()));
    }
    return otherwise;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long runs = option_value(argc, argv, "runs", 100000);
    const unsigned long seed = option_value(argc, argv, "seed", 1);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<std::size_t> length(0, longest_input);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::bernoulli_distribution take_meaningful(0.5);
    std::uniform_int_distribution<std::size_t> meaningful(0, std::size(meaningful_bytes) - 1);
    std::vector<std::uint8_t> input;
    for (unsigned long run = 0; run < runs; ++run) {
        input.resize(length(random));
        for (std::uint8_t& byte : input)
            byte = take_meaningful(random) ? meaningful_bytes[meaningful(random)]
                                           : static_cast<std::uint8_t>(any_byte(random));
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("Done %lu runs of seeded random inputs (seed %lu)\n", runs, seed);
    return 0;
}
