// Replays inputs through one fuzz target once each, without libFuzzer: the files named on the
// command line and every file in the folders named. The sanitizer test build runs it over the kept
// seeds and findings of each target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::vector<std::string> files;
size_t current = 0;
} // namespace

// An input may end the process by design (a game's fatal exit): its target calls this from its exit
// handler, and the replay goes on with the inputs after it in a fresh process.
extern "C" void FuzzReplayResume() {
    std::vector<char*> args{const_cast<char*>("/proc/self/exe")};
    for (size_t i = current + 1; i < files.size(); ++i) args.push_back(files[i].data());
    if (args.size() == 1) return;
    args.push_back(nullptr);
    std::fflush(stderr);
    execv("/proc/self/exe", args.data());
    std::perror("replay: cannot go on past an input that ended the process");
    _exit(1);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path().string());
        } else {
            files.push_back(p.string());
        }
    }
    std::sort(files.begin(), files.end());
    for (current = 0; current < files.size(); ++current) {
        const std::string& f = files[current];
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", f.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
