// Reading a fetched message whatever it holds: the time per kilobyte of a header stays flat from
// 1 KB to 1 MB (a subject of unclosed encoded words, the worst case of the encoded-word search),
// and whole hostile messages read in milliseconds. Goal: a 1 MB header in under 50 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "mail/mail_reader.h"

namespace {

// "=?a?B?x" over and over, never closed, to `bytes`.
std::string UnclosedWords(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "=?a?B?x";
  s.resize(bytes);
  return s;
}

// Closed words of one charset, as a long Japanese subject comes.
std::string ClosedWords(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "=?UTF-8?B?5LqI57SE5LqI57SE?= ";
  s.resize(bytes);
  return s;
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["us_per_KB"] = benchmark::Counter(
      static_cast<double>(state.iterations() * bytes) / 1024.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1024);
}

void BM_DecodeUnclosedWords(benchmark::State& state) {
  const std::string h = UnclosedWords(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zel::DecodeHeaderText(h));
  SetBytes(state, h.size());
}
BENCHMARK(BM_DecodeUnclosedWords)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);

void BM_DecodeClosedWords(benchmark::State& state) {
  const std::string h = ClosedWords(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zel::DecodeHeaderText(h));
  SetBytes(state, h.size());
}
BENCHMARK(BM_DecodeClosedWords)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);

// Whole messages as a stranger may send them: a 1 MB subject of unclosed words; 10,000 header
// lines and a 5 MB body (read up to the 1 MiB the transport keeps).
void BM_ReadMailHugeSubject(benchmark::State& state) {
  const std::string raw = "From: a@example.jp\r\nSubject: " + UnclosedWords(1 << 20) + "\r\n\r\nbody\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(zel::ReadMail(raw));
}
BENCHMARK(BM_ReadMailHugeSubject)->Unit(benchmark::kMillisecond);

void BM_ReadMailManyHeadersHugeBody(benchmark::State& state) {
  std::string raw = "From: a@example.jp\r\nSubject: s\r\n";
  for (int i = 0; i < 10000; ++i) raw += "X-Line-" + std::to_string(i) + ": =?a?B?x value\r\n";
  raw += "\r\n";
  while (raw.size() < zel::kMailRawCap) raw += "本文の行です。0123456789\r\n";
  raw.resize(zel::kMailRawCap);
  for (auto _ : state) benchmark::DoNotOptimize(zel::ReadMail(raw));
}
BENCHMARK(BM_ReadMailManyHeadersHugeBody)->Unit(benchmark::kMillisecond);

// The worst a bound header still allows: the message's 1 MiB as fields of unclosed words, each
// at the bound, of the names the MIME library decodes itself; and as many parts, each with such
// a Content-Type.
void BM_ReadMailEveryFieldAtTheBound(benchmark::State& state) {
  const std::string value = UnclosedWords(zel::kMailHeaderCap);
  const char* names[] = {"Subject", "Date", "Message-ID", "Content-Description"};
  std::string raw = "From: a@example.jp\r\n";
  for (int i = 0; raw.size() < zel::kMailRawCap - 100; ++i) raw += std::string(names[i % 4]) + ": " + value + "\r\n";
  raw += "\r\nbody\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(zel::ReadMail(raw));
}
BENCHMARK(BM_ReadMailEveryFieldAtTheBound)->Unit(benchmark::kMillisecond);

void BM_ReadMailManyPartsAtTheBound(benchmark::State& state) {
  const std::string value = UnclosedWords(zel::kMailHeaderCap - 40);
  std::string raw = "From: a@example.jp\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
  while (raw.size() < zel::kMailRawCap - 9000)
    raw += "--B\r\nContent-Type: text/plain; name=" + value + "\r\n\r\nx\r\n";
  raw += "--B--\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(zel::ReadMail(raw));
}
BENCHMARK(BM_ReadMailManyPartsAtTheBound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
