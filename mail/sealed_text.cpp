/*
 * Reads or creates a 32-byte key file and uses that key to turn text into one printable string and
 * back. Sealing puts a random nonce before the encrypted box and encodes both as base64 behind a
 * prefix; opening undoes this in reverse order and yields text only if the box authenticates. The
 * key, sealing and opening functions first make sure that libsodium is initialised and report
 * failure by an empty result.
 */
#include "mail/sealed_text.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zel {
namespace {

bool SodiumReady() {
  // The static runs sodium_init() once, even with several threads. It gives 1 when the library was
  // already initialised, so only a negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::filesystem::path UserKeyPath() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A variable that is set but empty counts as unset.
  if (x && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
  }
  return base / "zellomat" / "mail.key";
}

std::optional<UserKey> LoadUserKey(const std::filesystem::path& path, bool create) {
  if (!SodiumReady()) return std::nullopt;
  UserKey key;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, key.bytes.data(), key.bytes.size());
    ::close(fd);
    if (n == static_cast<ssize_t>(key.bytes.size())) return key;
    return std::nullopt;  // a damaged key is never replaced: what it sealed would be lost
  }
  // Only a missing file leads to a new key. Another error, such as a denied permission, may hide
  // an existing key.
  if (!create || errno != ENOENT) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  randombytes_buf(key.bytes.data(), key.bytes.size());
  const std::string tmp = path.string() + ".tmp" + std::to_string(::getpid());
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = ::write(fd, key.bytes.data(), key.bytes.size()) ==
                static_cast<ssize_t>(key.bytes.size()) &&
            ::fsync(fd) == 0;
  // close() stands first so that the descriptor is released even when the write failed.
  ok = ::close(fd) == 0 && ok;
  // link() refuses to replace: when two instances race, the first key made wins.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0) ok = false;
  ::unlink(tmp.c_str());
  // The loser of the race reads the winner's key here. Passing false for create ends the recursion
  // after this one call.
  if (!ok) return LoadUserKey(path, false);
  return key;
}

std::string SealText(const UserKey& key, std::string_view plain) {
  if (!SodiumReady()) return {};
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  // Each call needs a fresh nonce, because reusing one under the same key breaks secretbox. It
  // travels in front of the box, where OpenText finds it.
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        buf.data(), key.bytes.data());
  // The length includes the closing NUL, which the resize below drops. Five bytes of text make 24
  // + 16 + 5 = 45 bytes, hence 60 characters and the NUL.
  std::string out(sodium_base64_ENCODED_LEN(buf.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), buf.data(), buf.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return std::string(kSealedPrefix) + out;
}

std::optional<std::string> OpenText(const UserKey& key, std::string_view sealed) {
  if (!SodiumReady() || !IsSealed(sealed)) return std::nullopt;
  sealed.remove_prefix(kSealedPrefix.size());
  if (sealed.empty()) return std::nullopt;  // the prefix alone: no buffer to decode into
  std::vector<unsigned char> buf(sealed.size());
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), sealed.data(), sealed.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Fewer than 40 bytes would make the unsigned subtraction below wrap around. Exactly 40 is valid
  // and opens to an empty text, which differs from nullopt.
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 buf.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, buf.data(),
                                 key.bytes.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace zel
