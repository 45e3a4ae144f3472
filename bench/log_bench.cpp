// Logger and primitive benchmarks against their peers:
//  - a statement filtered out by its level, against spdlog's filtered call;
//  - records through the file sink, flushed per record, against spdlog's
//    basic file sink flushing on every record;
//  - hexadecimal encoding and decoding of 1 MiB against a plain table loop.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "Sources/Updater/FileKXLogCb.h"

static const char kLogSource[] = "bench/log_bench";

namespace {

// mkdtemp replaces the X's in place; a failure aborts because the benchmark would have nowhere to
// write.
std::string makeTempDir() {
  std::string pattern = "/tmp/kxbench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

void BM_FilteredStatement_Ours(benchmark::State& state) {
  KXLog::getLogger()->_init();  // ROOT at ERR: DBG is filtered
  long long i = 0;
  for (auto _ : state) {
    KXLOG(KXLOGM_ROOT, KXLOG_DBG, "filtered " << i);
    ++i;
    // Forces the loop's memory effects to be kept, so the increments are not folded away.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredStatement_Ours)->Name("filtered_statement/ours");

void BM_FilteredStatement_Spdlog(benchmark::State& state) {
  // A null sink discards anything that does get through; at level err, debug calls are filtered
  // before formatting.
  spdlog::logger logger("filtered", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger.set_level(spdlog::level::err);
  long long i = 0;
  for (auto _ : state) {
    logger.debug("filtered {}", i);
    ++i;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredStatement_Spdlog)->Name("filtered_statement/peer:spdlog");

void BM_FileRecords_Ours(benchmark::State& state) {
  // The framework may call this function several times, so each call creates and removes its own
  // directory.
  const std::string dir = makeTempDir();
  {
    FileKXLogCb sink(dir + "/agent_upd.log", false);
    KXLog* logger = KXLog::getLogger();
    logger->_init();
    logger->setSink(&sink);
    long long i = 0;
    for (auto _ : state) {
      KXLOG(KXLOGM_ROOT, KXLOG_NFY, "record number " << i << " of the benchmark");
      ++i;
    }
    // Detaches the sink while it is still alive, so the logger keeps no pointer to the stack
    // object destroyed at the end of the block.
    logger->resetSink();
  }
  // Removed after the block, once the sink has been destroyed.
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileRecords_Ours)->Name("file_sink_records/ours")->UseRealTime();

void BM_FileRecords_Spdlog(benchmark::State& state) {
  const std::string dir = makeTempDir();
  {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spdlog.log");
    spdlog::logger logger("file", sink);
    // A timestamp, logger name and level are added to every record, so each line is formatted and
    // not just copied.
    logger.set_pattern("[%Y-%m-%d %H:%M:%S] - %n:%l - %v");
    // trace is the lowest level, so every record triggers a flush.
    logger.flush_on(spdlog::level::trace);
    long long i = 0;
    for (auto _ : state) {
      logger.info("record number {} of the benchmark", i);
      ++i;
    }
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileRecords_Spdlog)->Name("file_sink_records/peer:spdlog")->UseRealTime();

constexpr unsigned int kHexBytes = 1 << 20;

// A fixed seed gives the same bytes on every call; the unsigned update wraps modulo 2^32, and bits
// 16 to 23 become each byte.
std::vector<unsigned char> randomBytes() {
  std::vector<unsigned char> bytes(kHexBytes);
  unsigned int seed = 12345;
  for (unsigned char& b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return bytes;
}

void BM_HexEncode_Ours(benchmark::State& state) {
  const std::vector<unsigned char> bytes = randomBytes();
  std::vector<unsigned char> text(2 * kHexBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KXSys::convertBinToHex(bytes.data(), kHexBytes, text.data(), 2 * kHexBytes, false));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHexBytes);
}
BENCHMARK(BM_HexEncode_Ours)->Name("hex_encode_1MiB/ours");

void BM_HexEncode_Plain(benchmark::State& state) {
  const std::vector<unsigned char> bytes = randomBytes();
  std::vector<unsigned char> text(2 * kHexBytes);
  // Upper-case digits, so byte 0xAB encodes as "AB".
  static const char digits[] = "0123456789ABCDEF";
  for (auto _ : state) {
    for (unsigned int i = 0; i < kHexBytes; ++i) {
      text[2 * i] = digits[bytes[i] >> 4];
      text[2 * i + 1] = digits[bytes[i] & 15];
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHexBytes);
}
BENCHMARK(BM_HexEncode_Plain)->Name("hex_encode_1MiB/peer:table_loop");

// Both decoders get the same 2 MiB text, produced by our encoder.
std::vector<unsigned char> hexText() {
  const std::vector<unsigned char> bytes = randomBytes();
  std::vector<unsigned char> text(2 * kHexBytes);
  KXSys::convertBinToHex(bytes.data(), kHexBytes, text.data(), 2 * kHexBytes, true);
  return text;
}

void BM_HexDecode_Ours(benchmark::State& state) {
  const std::vector<unsigned char> text = hexText();
  std::vector<unsigned char> bytes(kHexBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KXSys::convertHexToBin(text.data(), 2 * kHexBytes, bytes.data(), kHexBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHexBytes);
}
BENCHMARK(BM_HexDecode_Ours)->Name("hex_decode_1MiB/ours");

void BM_HexDecode_Plain(benchmark::State& state) {
  const std::vector<unsigned char> text = hexText();
  std::vector<unsigned char> bytes(kHexBytes);
  // -1 marks any character that is not a hex digit; both letter cases decode.
  signed char table[256];
  for (int c = 0; c < 256; ++c) {
    table[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                      : -1;
  }
  for (auto _ : state) {
    unsigned int i = 0;
    for (; i < kHexBytes; ++i) {
      const int high = table[text[2 * i]];
      const int low = table[text[2 * i + 1]];
      // The OR is negative exactly when either value is -1: high 3 with low -1 gives -1 and stops
      // decoding.
      if ((high | low) < 0) {
        break;
      }
      // For example, 'A' then '7' gives 10 << 4 | 7 = 167.
      bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // `i` is the number of bytes decoded, kept alive so the loop is not removed.
    benchmark::DoNotOptimize(i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHexBytes);
}
BENCHMARK(BM_HexDecode_Plain)->Name("hex_decode_1MiB/peer:table_loop");

}  // namespace
