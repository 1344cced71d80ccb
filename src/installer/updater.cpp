/*
 * Carries an update from feed to running installer. build_updater binds a key and a feed address,
 * check_update_feed fetches the document, and read_update_feed turns it into an UpdateRecord when
 * its version is newer. The remaining steps check separate things, so their order matters:
 * check_package_address before the download, verify_update_package on the downloaded bytes, then
 * start_update_installer, which repeats neither check. The prefix and suffix of the installer's
 * file name are how remove_update_installers later finds what was written.
 */
#include "installer/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "installer/address_rule.hpp"
#include "platform/app_context.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

/// "10 seconds", "1 second", "250 milliseconds".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " milliseconds";
  const auto seconds = limit.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string feed_refusal(const std::string& reason) { return "The update feed is not a valid release description: " + reason + "."; }

/// A member that must be a string; its refusal names the key.
Result<std::string> string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fail(feed_refusal(std::string("\"") + key + "\" must be a string"));
  return found->get<std::string>();
}

/// "1.2.3-beta.1" split into its core numbers and pre-release identifiers.
struct Version {
  platform::SemVer semver;
  std::vector<std::string> pre;
};

// Drops one leading "v" and cuts the pre-release text at its dots: "v1.2.3-beta.1" gives pre =
// {"beta", "1"}. A plain release leaves pre empty, which compare_versions relies on to tell the
// two apart.
std::optional<Version> read_version(std::string_view text) {
  text = text::trim_view(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  try {
    Version version{platform::parse_semver(text), {}};
    std::string_view pre = version.semver.pre;
    while (!pre.empty()) {
      const auto dot = pre.find('.');
      version.pre.emplace_back(pre.substr(0, dot));
      // The last identifier has no dot after it and is already stored; going on would add 1 to
      // npos, wrap to 0, remove nothing and loop forever.
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
    return version;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so nothing is converted and nothing
    // can overflow: "9" against "10" is decided by length, where text order would put "10" first.
    // At equal length text order and numeric order agree.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a == b ? 0 : (a < b ? -1 : 1);
}

constexpr std::string_view kInstallerPrefix = "quenari-update-";
constexpr std::string_view kInstallerSuffix = ".run";

// The version is text from the feed, so characters other than letters, digits, dots and hyphens
// become "_": "2.8.0+a/b" gives "quenari-update-2.8.0_a_b.run". A slash therefore cannot lead out
// of the folder the name is joined to.
std::string installer_file_name(const std::string& version) {
  std::string name(kInstallerPrefix);
  for (const char c : version) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return name + std::string(kInstallerSuffix);
}

Status write_installer(const fs::path& path, std::string_view package) {
  ::unlink(path.c_str());
  // O_EXCL insists on creating the file, so the unlink above must first clear a leftover of the
  // same name. Mode 0700 lets the owner execute it, and O_CLOEXEC keeps the writing descriptor out
  // of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(Error::from_errno(errno));
  while (!package.empty()) {
    const ssize_t n = ::write(fd, package.data(), package.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it, and leaving here keeps the loop
      // from spinning. The error is saved before close, which may overwrite errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(Error::from_errno(error));
    }
    package.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  // close runs even after a failed fsync, whose error is then the one reported. The file must be
  // closed before it is started: Linux refuses to execute a file that is open for writing.
  if (::close(fd) != 0 || !synced) return fail(Error::from_errno(synced ? errno : sync_error));
  return {};
}

/// The value of a "name:value" field of a minisign trusted comment, whose
/// fields are separated by tabs.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  // The first matching field wins: asked for "version" in "file:a.run", tab, "version:2.8.0", the
  // loop skips the first field and yields "2.8.0". The result points into `comment`, whose text
  // must outlive it.
  while (!comment.empty()) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The size test comes first so that field[name.size()] is in range; the colon test keeps
    // "file" from matching "filename:x".
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return field.substr(name.size() + 1);
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

/// The file name at the end of the package address, percent-decoded.
std::string package_file_name(const std::string& address) {
  // Parsing the address keeps the query out of the path: one ending in "/dl/Quenari%202.run?x=1"
  // gives "Quenari 2.run". An address curl cannot parse is returned whole.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* path = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) {
    return address;
  }
  const std::string text(path);
  curl_free(path);
  return text.substr(text.rfind('/') + 1);
}

}  // namespace

std::string current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// An Updater built here holds a key that parsed and an address that passed the check; the later
// functions use both without checking them again.
Result<Updater> build_updater(const UpdaterSettings& settings, const std::string& endpoint,
                              const std::string& current_version, std::string platform_key) {
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  if (!is_trusted_address(endpoint)) return fail(untrusted_address_message("update feed", endpoint));
  return Updater{endpoint, *key, settings.install_mode, current_version, std::move(platform_key)};
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = read_version(a);
  const auto vb = read_version(b);
  if (!va || !vb) return std::nullopt;
  const auto& x = va->semver;
  const auto& y = vb->semver;
  // The first differing pair decides, compared as numbers: 2.8.0 against 2.10.0 stops at the minor
  // pair, 8 and 10, with -1.
  for (auto [p, q] : {std::pair{x.major, y.major}, std::pair{x.minor, y.minor}, std::pair{x.patch, y.patch}}) {
    if (p != q) return p < q ? -1 : 1;
  }
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() == vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a pre-release comes before its release
  }
  // The first differing identifier decides. When one list is the beginning of the other, the
  // shorter is older: "1.0.0-beta" comes before "1.0.0-beta.1".
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (const int order = compare_identifiers(va->pre[i], vb->pre[i]); order != 0) return order;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<std::optional<UpdateRecord>> read_update_feed(const Updater& updater, std::string_view document) {
  if (auto deep = json_nesting_error(document)) return fail(feed_refusal(*deep));
  const Json feed = Json::parse(document, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return fail(feed_refusal("it is not a JSON object"));

  auto version = string_member(feed, "version");
  if (!version) return fail(version.error());
  const auto order = compare_versions(*version, updater.current_version);
  if (!order) return fail(feed_refusal("\"" + *version + "\" is not a semantic version"));
  // An empty optional is a success that means "nothing newer". Returning before the other members
  // are read means that faults in them are not reported to a program that is up to date.
  if (*order <= 0) return std::optional<UpdateRecord>();

  UpdateRecord record;
  record.version = *version;
  record.current_version = updater.current_version;
  if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail(feed_refusal("\"notes\" must be a string"));
    record.body = notes->get<std::string>();
  }
  if (const auto date = feed.find("pub_date"); date != feed.end() && !date->is_null()) {
    if (!date->is_string()) return fail(feed_refusal("\"pub_date\" must be a string"));
    record.date = parse_update_date(date->get<std::string>());
    if (!record.date) return fail(feed_refusal("\"pub_date\" is not an RFC 3339 date and time"));
  }
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return fail(feed_refusal("\"platforms\" must be an object"));
  const auto entry = platforms->find(updater.platform_key);
  // The document may be valid here, so the message says that this platform has no release instead
  // of using feed_refusal.
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("The update feed has no release of Quenari " + record.version + " for " + updater.platform_key + ".");
  }
  auto url = string_member(*entry, "url");
  if (!url) return fail(url.error());
  auto signature = string_member(*entry, "signature");
  if (!signature) return fail(signature.error());
  record.download_url = *url;
  record.signature = *signature;
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::optional<UpdateRecord>> check_update_feed(const Updater& updater,
                                                      std::shared_ptr<const std::atomic<bool>> abort,
                                                      std::optional<std::chrono::milliseconds> limit) {
  http::Request request = http::get(updater.endpoint);
  request.headers.emplace_back("Accept", "application/json");
  request.follow_redirects = true;
  // A redirect can lead away from the endpoint that build_updater checked, which is why this check
  // goes along with follow_redirects.
  request.check_address = refuse_untrusted_hop;
  request.abort = std::move(abort);
  request.timeout = limit;
  auto response = http::send(request);
  // Only a call with a limit has a duration to name; a timeout without one gets the general
  // message below.
  if (!response && limit && response.error().os_error() == ETIMEDOUT) {
    return fail("The update feed did not answer within " + duration_text(*limit) +
                ". Check the connection and try again.");
  }
  if (!response) return fail("Could not reach the update feed: " + response.error().message());
  if (response->status < 200 || response->status > 299) {
    return fail("The update feed answered with status " + std::to_string(response->status) + " " +
                std::string(http::reason_phrase(response->status)) + ": " + updater.endpoint);
  }
  const auto type = response->header("Content-Type").value_or("");
  return read_update_feed(updater, http::decode_text(response->body, type));
}

Status check_package_address(const std::string& url) {
  if (is_trusted_address(url)) return {};
  return fail(untrusted_address_message("update package", url));
}

Status verify_update_package(const Updater& updater, const UpdateRecord& record, std::string_view package) {
  auto signature = parse_minisign_signature(record.signature);
  if (!signature) return fail(signature.error());
  // This comes before the comment is read, since its fields say something about the package only
  // once the signature verifies.
  if (auto verified = verify_minisign(updater.key, *signature, package); !verified) return verified;
  // The signed comment names what was signed: an older package signed in its
  // day must not pass for the release the feed announces.
  const std::string_view comment = signature->trusted_comment;
  if (const auto version = comment_field(comment, "version"); version && *version != record.version) {
    return fail("The update package is signed as Quenari " + std::string(*version) + ", not as the Quenari " +
                record.version + " the update feed offers.");
  }
  if (const auto file = comment_field(comment, "file"); file && *file != package_file_name(record.download_url)) {
    return fail("The update package is signed as " + std::string(*file) + ", not as the " +
                package_file_name(record.download_url) + " the update feed offers.");
  }
  return {};
}

void remove_update_installers(const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be opened sets ec, and the body never runs. Errors on single entries go
  // to `ignored`, so one file that cannot be removed does not end the walk.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.starts_with(kInstallerPrefix) && name.ends_with(kInstallerSuffix) && it->is_regular_file(ignored)) {
      fs::remove(it->path(), ignored);
    }
  }
}

Result<pid_t> start_update_installer(const Updater& updater, const UpdateRecord& record, std::string_view package,
                                     const fs::path& folder, const fs::path& program, const InstallerStarter& start) {
  const fs::path installer = folder / installer_file_name(record.version);
  if (auto written = write_installer(installer, package); !written) {
    return fail("Could not write the update installer to " + installer.string() + ": " + written.error().one_line());
  }
  platform::ProcessOptions options;
  options.program = installer;
  // install_mode is stored without dashes: "passive" becomes "--passive". The process id is this
  // program's own, the one the installer waits for.
  options.args = {"--" + updater.install_mode, "--restart", "--app", program.string(), "--pid",
                  std::to_string(::getpid())};
  auto started = start(options);
  if (!started) return fail("Could not start the update installer: " + started.error().one_line());
  return *started;
}

}  // namespace quenari::installer
