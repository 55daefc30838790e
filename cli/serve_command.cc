/*
 * Runs the serve command. It parses its arguments, takes the API key from --api-key or a file, and
 * takes the link-signing key from a file or makes a random one when there is no configuration
 * folder. It then starts a Torznab server over the search service and blocks in sigwait until
 * SIGINT or SIGTERM. Key files go through LoadOrCreateSecret, which either creates the file
 * exclusively with mode 0600 or reads an existing one only if it is a regular file owned by the
 * user with no group or other permission bits.
 */
#include "cli/serve_command.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "cli/torznab_backend.h"
#include "cli/torznab_server.h"
#include "platform/openssl_hmac.h"
#include "platform/xdg_base_dirs.h"

namespace vellox::cli {

const char kServeUsage[] =
    "usage: vellox-search [--roots FILE] serve [--listen HOST:PORT] [--api-key KEY]\n"
    "\n"
    "Answers the Torznab API (Jackett's layout) for every resource site at\n"
    "http://HOST:PORT/api/v2.0/indexers/ID/results/torznab/api, ID a site's id\n"
    "(site1..site6, or a resource site of your own) or all. Runs until SIGINT or\n"
    "SIGTERM.\n"
    "\n"
    "  --listen HOST:PORT  the address to listen on (default 127.0.0.1:9117)\n"
    "  --api-key KEY       the key clients must send; default: the key kept in\n"
    "                      $XDG_CONFIG_HOME/vellox/api-key, made on first use\n";

namespace {

constexpr std::size_t kMaxSecretBytes = 256;

bool IsPrintableKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxSecretBytes) return false;
  for (char c : key) {
    // With a signed char, bytes 0x80 and up are negative and fail the first test, so any non-ASCII
    // byte is refused along with space, control bytes and DEL.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string TrimSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// The folder for `path`, made 0700 when missing.
bool MakeParent(const std::string& path, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The grandparent is made with default modes and its error ignored. The key's own folder is then
  // made with mkdir so that it gets 0700, and an existing folder is accepted as it is.
  std::filesystem::create_directories(parent.parent_path(), ec);
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::optional<ServeOptions> ParseServeArguments(const std::vector<std::string>& args,
                                                std::string& error) {
  ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help ends parsing at once, so any argument after it, valid or not, is ignored.
    if (arg == "--help") {
      options.help = true;
      return options;
    }
    if (arg == "--listen" || arg == "--api-key") {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      const std::string& value = args[++i];
      // A repeated --listen or --api-key replaces the earlier value.
      if (arg == "--listen") {
        if (!ParseListenAddress(value, options.host, options.port, error)) return std::nullopt;
      } else {
        if (!IsPrintableKey(value)) {
          error = "--api-key needs 1 to 256 printable ASCII characters without blanks";
          return std::nullopt;
        }
        options.api_key = value;
      }
      continue;
    }
    // A lone "-" counts as an argument, not an option.
    error = (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg +
            "'";
    return std::nullopt;
  }
  return options;
}

bool ParseListenAddress(std::string_view text, std::string& host, int& port, std::string& error) {
  const auto fail = [&] {
    error = "--listen needs HOST:PORT with PORT 0 to 65535, not '" + std::string(text) + "'";
    return false;
  };
  // The last colon splits off the port. So "[::1]:8080" gives host "::1" and port 8080, while
  // "::1:8080" is refused because its unbracketed host holds a colon.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail();
  std::string_view name = text.substr(0, colon);
  const std::string_view digits = text.substr(colon + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string_view::npos) {
    return fail();  // an IPv6 address must be bracketed
  }
  int value = 0;
  // from_chars must use every digit. "80x" or an empty port fails, and "-1" parses but fails the
  // range check; port 0 passes.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (name.empty() || digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      value < 0 || value > 65535) {
    return fail();
  }
  host = std::string(name);
  port = value;
  return true;
}

std::optional<std::string> LoadOrCreateSecret(const std::string& path, bool& created,
                                              std::string& error) {
  created = false;
  if (!MakeParent(path, error)) return std::nullopt;
  // O_EXCL makes creation and the existence check one step, so an existing key is never
  // overwritten, and O_NOFOLLOW refuses a symbolic link at the path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::optional<std::string> random = platform::RandomBytes(16);
    const std::string key = random ? platform::HexDigits(*random) : std::string();
    const std::string line = key + "\n";
    const bool written =
        !key.empty() && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      error = "cannot write " + path;
      return std::nullopt;
    }
    created = true;
    return key;
  }
  if (errno != EEXIST) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO at the path; fstat then turns away anything
  // but a regular file.
  fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file";
    return std::nullopt;
  }
  // Any group or other permission bit, or another owner, makes this refuse the key rather than use
  // it.
  if ((status.st_mode & 077) != 0 || status.st_uid != ::getuid()) {
    ::close(fd);
    error = path + " may be read by others: make it yours with mode 600";
    return std::nullopt;
  }
  // One read of up to 258 bytes leaves room for a 256-byte key plus a line ending of up to two
  // bytes; TrimSpace then strips blanks at both ends.
  char buffer[kMaxSecretBytes + 2];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  const std::string key = n > 0 ? TrimSpace(std::string(buffer, static_cast<std::size_t>(n))) : "";
  if (!IsPrintableKey(key)) {
    error = path + " holds no key of 1 to 256 printable characters";
    return std::nullopt;
  }
  return key;
}

int RunServe(const std::vector<std::string>& args, search::SearchService& service,
             std::ostream& out, std::ostream& err) {
  constexpr int kCannotStart = 2;
  std::string error;
  const std::optional<ServeOptions> options = ParseServeArguments(args, error);
  if (!options) {
    err << "vellox-search: " << error << "\n"
        << "Try 'vellox-search serve --help'.\n";
    return kCannotStart;
  }
  if (options->help) {
    out << kServeUsage;
    return 0;
  }
  // No configuration folder (no HOME): the keys live for this run only, and
  // the API key must be given.
  const std::optional<std::string> config_home = platform::XdgConfigHome();
  const std::string folder = config_home ? *config_home + "/vellox" : std::string();
  TorznabServerOptions server_options;
  server_options.host = options->host;
  server_options.port = options->port;
  bool created = false;
  if (options->api_key) {
    server_options.api_key = *options->api_key;
  } else if (folder.empty()) {
    err << "vellox-search: there is no folder for the API key (HOME is unset and "
           "XDG_CONFIG_HOME names none); give --api-key KEY\n";
    return kCannotStart;
  } else {
    const std::string path = folder + "/api-key";
    const std::optional<std::string> key = LoadOrCreateSecret(path, created, error);
    if (!key) {
      err << "vellox-search: " << error << "\n";
      return kCannotStart;
    }
    if (created) err << "vellox-search: made the API key " << *key << " in " << path << "\n";
    server_options.api_key = *key;
  }
  // Signs the download addresses; kept so that addresses outlive a restart.
  std::optional<std::string> link_key;
  // With no folder, the link key is random for this run only, so addresses signed now are not
  // signed the same way after a restart.
  if (folder.empty()) {
    if (const std::optional<std::string> random = platform::RandomBytes(16)) {
      link_key = platform::HexDigits(*random);
    } else {
      error = "no random bytes for the link key";
    }
  } else {
    // created is reused here; only the API key's creation is reported.
    link_key = LoadOrCreateSecret(folder + "/torznab-link-key", created, error);
  }
  if (!link_key) {
    err << "vellox-search: " << error << "\n";
    return kCannotStart;
  }
  server_options.link_key = *link_key;

  // Every thread started from here on leaves SIGINT and SIGTERM to sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t previous;
  // previous holds the caller's mask, which is put back both when Start fails and after Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);

  TorznabServer server(ProviderBackend(service), server_options);
  if (!server.Start(error)) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    err << "vellox-search: " << error << "\n";
    return kCannotStart;
  }
  // An IPv6 host is bracketed again for the printed address, since ParseListenAddress stripped the
  // brackets.
  const bool v6 = options->host.find(':') != std::string::npos;
  err << "vellox-search: serving Torznab on http://"
      << (v6 ? "[" + options->host + "]" : options->host) << ":" << server.port()
      << "/ until SIGINT or SIGTERM" << std::endl;
  int signal = 0;
  // sigwait returns nonzero only on error, so it is simply called again until a stop signal is
  // taken.
  while (sigwait(&stop_signals, &signal) != 0) {
  }
  server.Stop();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  err << "vellox-search: stopped\n";
  return 0;
}

}  // namespace vellox::cli
