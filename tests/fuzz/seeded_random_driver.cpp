// Runs a fuzz target where clang's libFuzzer is missing: it feeds the target
// seeded random inputs, the same ones for the same seed.
//
//     PROGRAM [-runs=N] [-seed=S] [-max_len=N] [-max_total_time=S] [CORPUS_DIR...]
//
// It stops after N runs, or once S seconds have passed, as libFuzzer does.
// Without a corpus, the inputs are random bytes, half of them drawn from those the
// wire format gives a meaning to (SLIP's END and escapes, the response code, op
// codes and results), so that short random inputs still make frames, escapes and
// replies. With one, each input is a file of the corpus with a few random changes
// (bytes set, dropped, repeated, or the end cut off), so that inputs keep the
// shape of the seeds, as libFuzzer's do.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::uint8_t meaningful_bytes[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04,
                                             0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0xFF};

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

std::vector<std::vector<std::uint8_t>> read_corpus(int argc, char** argv)
{
    std::vector<std::vector<std::uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return corpus;
}

void change_randomly(std::vector<std::uint8_t>& input, std::mt19937& random)
{
    std::uniform_int_distribution<int> changes(1, 8);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int change = changes(random); change > 0 && !input.empty(); --change) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, input.size() - 1)(random);
        switch (kind(random)) {
        case 0: input[at] = static_cast<std::uint8_t>(any_byte(random)); break;
        case 1: input.erase(input.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 2: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), input[at]); break;
        default: input.resize(at); break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long runs = option_value(argc, argv, "runs", 100000);
    const unsigned long seed = option_value(argc, argv, "seed", 1);
    const std::size_t longest_input = option_value(argc, argv, "max_len", 64);
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::seconds(option_value(argc, argv, "max_total_time", 24 * 60 * 60));
    const std::vector<std::vector<std::uint8_t>> corpus = read_corpus(argc, argv);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<std::size_t> length(0, longest_input);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::bernoulli_distribution take_meaningful(0.5);
    std::uniform_int_distribution<std::size_t> meaningful(0, std::size(meaningful_bytes) - 1);
    std::vector<std::uint8_t> input;
    unsigned long run = 0;
    for (; run < runs && std::chrono::steady_clock::now() < end; ++run) {
        if (corpus.empty()) {
            input.resize(length(random));
            for (std::uint8_t& byte : input)
                byte = take_meaningful(random) ? meaningful_bytes[meaningful(random)]
                                               : static_cast<std::uint8_t>(any_byte(random));
        } else {
            input = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(random)];
            change_randomly(input, random);
            if (input.size() > longest_input)
                input.resize(longest_input);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("Done %lu runs of seeded random inputs (seed %lu)\n", run, seed);
    return 0;
}
