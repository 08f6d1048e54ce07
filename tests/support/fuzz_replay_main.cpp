// Replays every file of the given folders (or files) through a fuzz target,
// so the seed corpus runs in every build, sanitizers included.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void replay(const std::filesystem::path& p, int& count)
{
	std::ifstream in(p, std::ios::binary);
	std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
	++count;
}

int main(int argc, char** argv)
{
	int count = 0;
	LLVMFuzzerTestOneInput(nullptr, 0);
	for (int i = 1; i < argc; ++i) {
		std::filesystem::path p(argv[i]);
		if (std::filesystem::is_directory(p)) {
			for (auto& e : std::filesystem::recursive_directory_iterator(p))
				if (e.is_regular_file())
					replay(e.path(), count);
		} else if (std::filesystem::exists(p)) {
			replay(p, count);
		}
	}
	std::printf("replayed %d inputs\n", count);
	return 0;
}
