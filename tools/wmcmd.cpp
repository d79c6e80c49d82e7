// wmcmd -input IN -output OUT [-a_codec WMA9STD] [-a_mode 0|1] [-a_setting TAG]
//       [-title T] [-author A] [-copyright C] [-description D]
// The Windows Media 9 command-line script's argument form over ffmpeg's WMA encoder: standard
// WMA at a constant bit rate. Professional, lossless and voice codecs and the variable-rate
// modes are refused with a message, so that the caller keeps its wave. TAG defaults to 128_44_2.
// Exit status 0 when OUT was written, 1 when encoding failed, 2 for an option not honoured.

#include <algorithm>
#include <cstdio>

#include "tools/wma_encode.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  std::string error;
  if (!zel::wma::ParseOptionPairs(std::vector<std::string>(argv + 1, argv + argc),
                                  {"-input", "-output", "-a_codec", "-a_mode", "-a_setting", "-title",
                                   "-author", "-copyright", "-description"},
                                  &opts, &error)) {
    std::fprintf(stderr, "wmcmd: %s\n", error.c_str());
    return 2;
  }
  if (opts.count("-a_codec")) {
    std::string c = opts["-a_codec"];
    std::transform(c.begin(), c.end(), c.begin(), [](unsigned char x) { return std::toupper(x); });
    if (c != "WMA9STD" && c != "WMASTD") {
      std::fprintf(stderr, "wmcmd: codec %s is not supported; only standard WMA (WMA9STD)\n",
                   opts["-a_codec"].c_str());
      return 2;
    }
  }
  if (opts.count("-a_mode") && opts["-a_mode"] != "0" && opts["-a_mode"] != "1") {
    std::fprintf(stderr, "wmcmd: -a_mode %s is not supported; only constant bit rate (0 or 1)\n",
                 opts["-a_mode"].c_str());
    return 2;
  }
  std::map<std::string, std::string> meta;
  for (auto [opt, key] : {std::pair{"-title", "title"}, {"-author", "author"},
                          {"-copyright", "copyright"}, {"-description", "comment"}})
    if (opts.count(opt)) meta[key] = opts[opt];
  return zel::wma::RunAdapter("wmcmd", opts, meta);
}
