#pragma once
// Secrets at rest (the mail passwords, spooled messages): sealed with libsodium's secretbox under
// a per-user key kept outside the data folder, in $XDG_CONFIG_HOME/zellomat/mail.key (0600).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

inline constexpr std::string_view kSealedPrefix = "zs1:";

struct UserKey {
  std::array<unsigned char, 32> bytes{};
};

// $XDG_CONFIG_HOME/zellomat/mail.key (~/.config when the variable is unset).
std::filesystem::path UserKeyPath();
// Reads the key; with `create`, makes a new random one (mode 0600, written atomically) when the
// file is missing. nullopt when there is none or it cannot be read or made.
std::optional<UserKey> LoadUserKey(const std::filesystem::path& path, bool create);

// "zs1:" + base64(nonce | box). Empty text on a failure of the library.
std::string SealText(const UserKey& key, std::string_view plain);
// The plain text of a sealed text; nullopt when it is not one or does not open with this key.
std::optional<std::string> OpenText(const UserKey& key, std::string_view sealed);
inline bool IsSealed(std::string_view s) { return s.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

}  // namespace zel
