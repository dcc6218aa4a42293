/*
 * Keeps alias-keyed private key and certificate pairs, stored as password-protected PKCS#12 files
 * in the key store folder, and a pool of gateway certificates kept in one PEM file. Both are held
 * in memory in a State guarded by a shared mutex. NewCertificateManager clears leftover temporary
 * files, then loads the pool and the key stores under the exclusive lock, and then subscribes to
 * the new-certificate bus topic. Writers take the exclusive lock and write the file before
 * changing memory. Readers take the shared lock and receive shared pointers that stay usable after
 * the lock is released.
 */
#include "services/certmanager/certificate_manager.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "crypto/brainpool/certificate.h"
#include "crypto/pem/pem.h"
#include "crypto/pkcs12/pkcs12.h"
#include "platform/fsutil/atomic_file.h"
#include "platform/fsutil/file_name.h"
#include "platform/text/control_characters.h"
#include "services/certmanager/certificate_checks.h"
#include "services/certmanager/self_signed.h"
#include "services/errors/errors.h"
#include "services/logbook/events.h"

namespace orvane::services::certmanager {

namespace fs = std::filesystem;
namespace ossl = platform::ossl;
using errors::ErrNotFound;

namespace {

constexpr std::string_view kKeyStoreExtension = ".p12";

// Both members are shared pointers, so copies of a pair share the same OpenSSL objects.
struct KeyPair {
  PrivateKey key;
  Certificate cert;
};

// An alias holding a control character is not echoed into the message.
Error AliasRefused(std::string_view alias) {
  if (platform::text::HasControlCharacter(alias)) {
    return Error::New("invalid alias: it holds a control character");
  }
  return Error::New("invalid alias \"" + std::string(alias) +
                    "\": it must be a plain file name (no \"/\", not \".\" or \"..\")");
}

// Each overload turns a unique OpenSSL owner into a shared one with the matching free function as
// deleter.
Certificate Share(ossl::X509Ptr cert) { return Certificate(cert.release(), X509_free); }
PrivateKey Share(ossl::EvpPkeyPtr key) { return PrivateKey(key.release(), EVP_PKEY_free); }

}  // namespace

// Shared by the manager and the bus callback. Only pairs and pool are guarded by lock.
struct CertificateManager::State {
  std::shared_ptr<config::Configuration> configuration;
  std::shared_ptr<platform::bus::Bus> bus;
  platform::log::Logger logger = platform::log::Root().With({{"ctx", "certificateManager"}});
  logbook::LogbookLogger logbook;
  platform::bus::SubscriptionId subscription = 0;

  // It is mutable so that const readers such as Find's callers and PoolPassing can take the shared
  // lock.
  mutable std::shared_mutex lock;
  // A std::map, so ListCertificates returns profiles ordered by alias.
  std::map<std::string, KeyPair> pairs;
  std::vector<Certificate> pool;

  State(std::shared_ptr<config::Configuration> configuration,
        std::shared_ptr<platform::bus::Bus> bus, logbook::LogbookLogger logbook)
      : configuration(std::move(configuration)), bus(std::move(bus)), logbook(std::move(logbook)) {}

  // For example, KeystorePath "ks" and alias "gw" give "ks/gw.p12".
  std::string KeyStoreFile(const std::string& alias) const {
    return (fs::path(configuration->KeystorePath) / (alias + std::string(kKeyStoreExtension)))
        .string();
  }
  std::string PoolFile() const {
    return (fs::path(configuration->KeystorePath) / kSmgwPoolFile).string();
  }

  // Writes cut off by a crash: copies of key store files (private keys
  // among them) and of the pool file. The caller holds the exclusive lock.
  void RemoveUnfinishedWrites() {
    for (const std::string& file :
         platform::fsutil::RemoveLeftoverTempFiles(configuration->KeystorePath)) {
      logger.Info("Removed an unfinished key store write", {{"file", file}});
    }
  }

  // The caller holds the exclusive lock.
  Error LoadCertificates() {
    const fs::path folder(configuration->KeystorePath);
    std::error_code ec;
    // A missing folder loads nothing and is not an error.
    if (!fs::exists(folder, ec)) return {};
    std::vector<fs::path> files;
    // Iteration uses error codes and stops at the first one, which is reported after the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      // Only ".p12" files whose stem is a plain file name are loaded; the stem becomes the alias.
      if (file.extension() == kKeyStoreExtension &&
          platform::fsutil::IsPlainFileName(file.stem().string())) {
        files.push_back(file);
      }
    }
    if (ec) {
      Error err = Error::New("read " + folder.string() + ": " + ec.message());
      logger.Crit("Error while reading the content of the keystore path",
                  {{"err", err}, {"keystorePath", configuration->KeystorePath}});
      return err;
    }
    // Sorting makes the load order, and which bad file is reported first, the same on every start.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      logger.Debug("Load the key/certificate from the pkcs12", {{"file", file.string()}});
      auto content = platform::fsutil::ReadWholeFile(file.string());
      // Read and decode failures both flow into err, so they share one log line and one return.
      Error err = content.error();
      std::optional<crypto::pkcs12::KeyPair> pair;
      if (!err) {
        const auto& bytes = *content;
        auto decoded = crypto::pkcs12::Decode(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
            configuration->KeystorePassword);
        if (decoded) {
          pair = std::move(*decoded);
        } else {
          err = decoded.error();
        }
      }
      if (err) {
        logger.Error("Error while reading the content of the p12 file",
                     {{"err", err}, {"file", file.string()}});
        // One unreadable or undecodable file aborts the whole load. Pairs loaded before it stay in
        // the map, but NewCertificateManager then gives up.
        return err;
      }
      pairs[file.stem().string()] = {Share(std::move(pair->key)),
                                     Share(std::move(pair->certificate))};
    }
    return {};
  }

  // The caller holds the exclusive lock.
  Error SaveCertificate(const std::string& alias, PrivateKey key, Certificate cert) {
    auto encoded = crypto::pkcs12::Encode(crypto::pkcs12::SecureRandom(), *key,
                                          crypto::brainpool::CertificateDer(cert.get()), {},
                                          configuration->KeystorePassword);
    if (!encoded) {
      logger.Error("Error while creating the p12 content",
                   {{"err", encoded.error()}, {"alias", alias}});
      return encoded.error();
    }
    const std::string file = KeyStoreFile(alias);
    const std::string_view data(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    // Mode 0600 is used because the file holds a private key. An interrupted write leaves a
    // temporary file that RemoveUnfinishedWrites deletes at the next start.
    if (Error err = platform::fsutil::WriteFileAtomic(file, data, 0600)) {
      logger.Error("Error while writing the p12 content", {{"err", err}, {"file", file}});
      return err;
    }
    // Memory changes only after the file is written, so a failed write keeps any previous pair for
    // this alias. An existing alias is replaced without notice.
    pairs[alias] = {std::move(key), std::move(cert)};
    return {};
  }

  // The caller holds the exclusive lock.
  Error LoadSmgwCerts() {
    // The pool is cleared first, so reloading never duplicates entries, and a missing file leaves
    // it empty.
    pool.clear();
    const std::string file = PoolFile();
    auto content = platform::fsutil::ReadWholeFile(file);
    if (!content) {
      if (content.error().Is(platform::fsutil::ErrNoSuchFile)) return {};
      logger.Error("Error while reading the smgw pool content",
                   {{"err", content.error()}, {"file", file}});
      return content.error();
    }
    std::string_view rest = *content;
    while (!rest.empty()) {
      // Decode advances rest past the block it returns. Text with no further PEM block ends the
      // loop.
      auto block = crypto::pem::Decode(rest, &rest);
      if (!block) break;
      // Blocks of other types, blocks with headers and certificates that fail to parse are skipped
      // silently.
      if (block->type != "CERTIFICATE" || block->has_headers) continue;
      if (auto cert = crypto::brainpool::ParseCertificate(block->bytes)) {
        pool.push_back(Share(std::move(*cert)));
      }
    }
    return {};
  }

  // The caller holds the exclusive lock.
  Error SaveSmgwCerts() {
    // The whole pool is written again on each save.
    std::string text;
    for (const Certificate& cert : pool) {
      text += crypto::pem::Encode("CERTIFICATE", crypto::brainpool::CertificateDer(cert.get()));
    }
    const std::string file = PoolFile();
    // Certificates only, nothing secret.
    if (Error err = platform::fsutil::WriteFileAtomic(file, text, 0666)) {
      logger.Error("Error while writing the smgw pool content", {{"err", err}, {"file", file}});
      return err;
    }
    return {};
  }

  // Duplicates are found by comparing DER bytes; a certificate already present returns success
  // without writing. The certificate joins the pool in memory before the save, so it stays there
  // even when the write fails.
  Error AddSmgwCertificate(const Certificate& cert) {
    std::unique_lock guard(lock);
    const auto der = crypto::brainpool::CertificateDer(cert.get());
    for (const Certificate& known : pool) {
      if (crypto::brainpool::CertificateDer(known.get()) == der) return {};
    }
    pool.push_back(cert);
    return SaveSmgwCerts();
  }

  // Runs on the bus callback. Autodetection is switched off only once the certificate has been
  // stored.
  void OnNewCertificate(const Certificate& cert) {
    if (Error err = AddSmgwCertificate(cert)) {
      logger.Error("Could not store the given SMGW Han certificate", {{"err", err}});
      return;
    }
    SetAutodetect(false);
  }

  // The switch holds in memory also when the properties file cannot be
  // rewritten: a learned certificate must end the learning.
  bool SetAutodetect(bool active) {
    if (Error err = configuration->SetSmgwCertAuto(active)) {
      logger.Error("Could not save the automatic SMGW certificate import setting",
                   {{"err", err}, {"active", active}});
    }
    // The value returned is the setting as the configuration now reports it.
    return configuration->SmgwCertAuto();
  }

  // The caller holds the lock. The returned copy shares the key and certificate, so they outlive
  // the lock.
  Result<KeyPair> Find(const std::string& alias) const {
    auto it = pairs.find(alias);
    if (it == pairs.end()) {
      logger.Debug("No certificate for alias", {{"alias", alias}});
      return ErrNotFound;
    }
    return it->second;
  }

  Result<CertificateProfile> CreateCertificate(const std::string& alias) {
    // The alias is checked before the lock is taken, so refused names never wait on the lock.
    if (!platform::fsutil::IsPlainFileName(alias)) return AliasRefused(alias);
    std::unique_lock guard(lock);
    auto curve = CurveByName(configuration->CertCreateOptions.EcdsaCurve);
    Result<ossl::EvpPkeyPtr> key =
        curve ? crypto::brainpool::GenerateKey(**curve) : Result<ossl::EvpPkeyPtr>(curve.error());
    if (!key) {
      logger.Error("Failed to generate the key pair", {{"alias", alias}, {"err", key.error()}});
      logbook.Error(logbook::EventCertificateCreated, false,
                    "Failed to generate the key pair for alias %v", alias);
      return key.error();
    }
    // The serial number is 16 random bytes.
    std::array<std::uint8_t, 16> serial{};
    if (Error err = crypto::pkcs12::SecureRandom()(serial)) {
      logger.Error("Failed to generate the certificate serial number",
                   {{"alias", alias}, {"err", err}});
      logbook.Error(logbook::EventCertificateCreated, false,
                    "Failed to generate the certificate serial number for alias %v", alias);
      return err;
    }
    // The key is shared before building, so the same key object signs the certificate and goes
    // into the key store.
    PrivateKey shared_key = Share(std::move(*key));
    auto cert = BuildSelfSigned(shared_key.get(), configuration->CertCreateOptions, alias, serial,
                                std::chrono::system_clock::now());
    Error err = cert.error();
    Certificate shared_cert;
    if (!err) {
      shared_cert = Share(std::move(*cert));
      // The pair is saved only if the certificate was built.
      err = SaveCertificate(alias, shared_key, shared_cert);
    }
    if (err) {
      logger.Error("Failed to create the certificate", {{"alias", alias}, {"err", err}});
      logbook.Error(logbook::EventCertificateCreated, false,
                    "Failed to create the certificate for alias %v", alias);
      return err;
    }
    logbook.Info(logbook::EventCertificateCreated, true, "Created the certificate for alias %v",
                 alias);
    return CertificateProfile{alias, shared_cert};
  }

  Error DeleteCertificate(const std::string& alias) {
    std::unique_lock guard(lock);
    if (!pairs.contains(alias)) {
      logger.Debug("No certificate for alias", {{"alias", alias}});
      return ErrNotFound;
    }
    // The pair leaves memory before the file is removed. If removal fails, the alias stays gone
    // until the file is loaded again at the next start.
    pairs.erase(alias);
    const std::string file = KeyStoreFile(alias);
    if (Error err = platform::fsutil::RemoveFile(file)) {
      logger.Error("Error while removing the p12 file", {{"err", err}, {"file", file}});
      logbook.Error(logbook::EventCertificateDeleted, false, "Error the certificate for alias %v",
                    alias);
      return err;
    }
    logger.Info("Deleted the certificate p12 file", {{"err", ""}, {"file", file}});
    logbook.Info(logbook::EventCertificateDeleted, true, "Deleted the certificate for alias %v",
                 alias);
    return {};
  }

  template <class Test>
  std::vector<Certificate> PoolPassing(Test test) const {
    std::shared_lock guard(lock);
    std::vector<Certificate> passing;
    for (const Certificate& cert : pool) {
      if (test(cert.get())) passing.push_back(cert);
    }
    return passing;
  }
};

CertificateManager::CertificateManager(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Unsubscribing stops further callbacks. The callback's weak pointer covers a State that is
// already gone.
CertificateManager::~CertificateManager() { state_->bus->Unsubscribe(state_->subscription); }

Result<CertificateProfile> CertificateManager::CreateCertificate(const std::string& alias) {
  return state_->CreateCertificate(alias);
}

std::vector<CertificateProfile> CertificateManager::ListCertificates() const {
  std::shared_lock guard(state_->lock);
  std::vector<CertificateProfile> list;
  for (const auto& [alias, pair] : state_->pairs) list.push_back({alias, pair.cert});
  return list;
}

Result<CertificateProfile> CertificateManager::GetCertificate(const std::string& alias) const {
  std::shared_lock guard(state_->lock);
  auto pair = state_->Find(alias);
  if (!pair) return pair.error();
  return CertificateProfile{alias, pair->cert};
}

Result<Certificate> CertificateManager::GetX509Certificate(const std::string& alias) const {
  std::shared_lock guard(state_->lock);
  auto pair = state_->Find(alias);
  if (!pair) return pair.error();
  return pair->cert;
}

Result<TlsCertificate> CertificateManager::GetTLSCertificate(const std::string& alias) const {
  std::shared_lock guard(state_->lock);
  auto pair = state_->Find(alias);
  if (!pair) return pair.error();
  // The chain holds only the alias's own certificate.
  return TlsCertificate{{pair->cert}, pair->key};
}

bool CertificateManager::HasCertificate(const std::string& alias) const {
  std::shared_lock guard(state_->lock);
  return state_->pairs.contains(alias);
}

Error CertificateManager::DeleteCertificate(const std::string& alias) {
  return state_->DeleteCertificate(alias);
}

Error CertificateManager::StoreCertificate(const std::string& alias, PrivateKey key,
                                           Certificate cert) {
  // Same alias rule as CreateCertificate; the lock is taken here because SaveCertificate expects
  // it held.
  if (!platform::fsutil::IsPlainFileName(alias)) return AliasRefused(alias);
  std::unique_lock guard(state_->lock);
  return state_->SaveCertificate(alias, std::move(key), std::move(cert));
}

Error CertificateManager::AddSmgwCertificate(Certificate cert) {
  return state_->AddSmgwCertificate(cert);
}

std::vector<Certificate> CertificateManager::GetValidSmgwCerts() const {
  // Gateway certificates for this list must be currently valid and signed by their own key.
  return state_->PoolPassing(
      [](X509* cert) { return !CheckValidity(cert) && !CheckSelfSignedSignature(cert); });
}

std::vector<Certificate> CertificateManager::GetValidGwCerts() const {
  // Only validity is tested here; the signature is not checked.
  return state_->PoolPassing([](X509* cert) { return !CheckValidity(cert); });
}

// Reads the configuration directly without taking the State lock.
bool CertificateManager::GetSmgwAutodetect() const { return state_->configuration->SmgwCertAuto(); }

bool CertificateManager::SetSmgwAutodetect(bool active) { return state_->SetAutodetect(active); }

Result<std::shared_ptr<CertificateManager>> NewCertificateManager(
    std::shared_ptr<config::Configuration> configuration, logbook::LogbookLogger logbook,
    std::shared_ptr<platform::bus::Bus> bus) {
  auto state = std::make_shared<CertificateManager::State>(std::move(configuration), bus,
                                                           std::move(logbook));
  {
    // No other thread can see the State yet, but the loaders expect the exclusive lock. Leftover
    // temporary files are removed first, then the pool is loaded, then the key stores; a failure
    // in either returns before subscribing.
    std::unique_lock guard(state->lock);
    state->RemoveUnfinishedWrites();
    if (Error err = state->LoadSmgwCerts()) return err;
    if (Error err = state->LoadCertificates()) return err;
  }
  // A weak pointer keeps the subscription from holding the State alive. Empty certificates on the
  // topic are ignored.
  std::weak_ptr<CertificateManager::State> weak = state;
  state->subscription = bus->Subscribe<Certificate>(
      kNewCertTopic, std::function<void(const Certificate&)>([weak](const Certificate& cert) {
        if (auto alive = weak.lock(); alive && cert) alive->OnNewCertificate(cert);
      }));
  return std::shared_ptr<CertificateManager>(new CertificateManager(std::move(state)));
}

}  // namespace orvane::services::certmanager
