// The data every workload of the benchmark runs on, made once per run in a
// scratch folder so that pakton, minizip and libzip read the same bytes.
#ifndef PAKTON_BENCH_CORPUS_HPP
#define PAKTON_BENCH_CORPUS_HPP

#include <stddef.h>

#include <string>
#include <vector>

namespace bench {

const size_t kSmallCount = 10000;      // entries of the many-entry archive
const size_t kSmallSize = 1024;        // bytes in each of them
const size_t kLookupIndex = 9990;      // the entry the single lookup asks for
const size_t kBigSize = 64u << 20;     // the one large entry
const size_t kFileChunk = 64 * 1024;   // ExtractFile's chunk, copied by the peers
const size_t kCollidingCount = 8000;   // entries of the archive of names of one hash
const size_t kSinkPiece = 128 * 1024;  // ExtractTo's largest piece, likewise

struct Corpus {
    std::string dir;                         // scratch folder, removed at exit
    std::string many_zip;                    // kSmallCount deflated entries
    std::string damaged_zip;                 // many_zip with its last record's extra length 0xFF00
    std::string missing_name;                // a name in neither of them
    std::vector<std::string> names;          // their names, in archive order
    std::vector<size_t> random_order;        // every index once, shuffled with a fixed seed
    std::vector<std::string> small;          // their contents
    std::string big_name;                    // the large entry's name
    std::string big_deflated_zip;            // one deflated entry of kBigSize
    std::string big_stored_zip;              // the same content stored
    std::string big_file;                    // the same content as a plain file
    std::vector<char> big;                   // the content itself
    std::vector<unsigned char> big_deflate;  // its raw Deflate stream
    std::vector<std::vector<unsigned char>> small_deflate;  // each small entry's
    // kCollidingCount entries (the first small contents) whose names share
    // one hash of 1.2.0's unseeded name index: each lookup there confirmed
    // every earlier name.
    std::string colliding_zip;
    std::vector<std::string> colliding_names;

    // A path in the scratch folder for a workload's output.
    std::string out(const std::string& name) const { return dir + "/" + name; }
};

// Made on first use; aborts the program when the data cannot be written.
const Corpus& corpus();

// The entries of 1 GiB: the streamed zeros and the huge corpus's.
const size_t kHugeSize = size_t(1) << 30;

// Two archives of one 1 GiB entry each, made on first use in the corpus's
// folder (they take a few seconds and 1 GiB of disk): zeros deflated, and
// the large entry's text 16 times over, stored.
struct HugeCorpus {
    std::string name;
    std::string deflated_zip;
    std::string stored_zip;
};
const HugeCorpus& huge_corpus();

// Text-like bytes (made-up words and numbers), about 2.5:1 under Deflate.
void fill_text(char* out, size_t size, unsigned long long seed);

// A raw Deflate stream of data at zlib's default level, as ZIP stores it.
std::vector<unsigned char> raw_deflate(const char* data, size_t size);

}  // namespace bench

#endif  // PAKTON_BENCH_CORPUS_HPP
