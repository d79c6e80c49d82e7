// wm8eutil -input IN -output OUT -a_setting TAG [-title T] [-author A] [-copyright C] [-description D]
// The Windows Media 8 encoding utility's argument form over ffmpeg's WMA encoder. TAG is
// kbps_kHz_channels, e.g. 128_44_2. Exit status 0 when OUT was written, 1 when encoding failed,
// 2 for an option that cannot be honoured.

#include <cstdio>

#include "tools/wma_encode.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  std::string error;
  if (!zel::wma::ParseOptionPairs(std::vector<std::string>(argv + 1, argv + argc),
                                  {"-input", "-output", "-a_setting", "-title", "-author",
                                   "-copyright", "-description"},
                                  &opts, &error)) {
    std::fprintf(stderr, "wm8eutil: %s\n", error.c_str());
    return 2;
  }
  std::map<std::string, std::string> meta;
  for (auto [opt, key] : {std::pair{"-title", "title"}, {"-author", "author"},
                          {"-copyright", "copyright"}, {"-description", "comment"}})
    if (opts.count(opt)) meta[key] = opts[opt];
  return zel::wma::RunAdapter("wm8eutil", opts, meta);
}
