#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace parlandrix::framework {

// Where a store file may live: a relative path inside the data folder, never outside it.
Result<std::string> resolve_store_path(const std::string& data_dir, const std::string& relative);

// Removes what a write of the file at `path` left when the process was killed in it: regular
// files named as the file plus ".parlandrix-save-" and six letters or digits, the temporary names
// of the store's own writes. Nothing else goes, whatever its name.
void remove_leftover_writes(const std::string& path);

// One key-value store over a JSON file, written with two-space indent.
class Store : public QObject {
  public:
    Store(std::string path, nlohmann::json defaults, std::optional<int> auto_save_ms);
    ~Store() override;

    const std::string& path() const { return path_; }
    // Reads the file over the defaults; a missing file leaves the defaults. A file that cannot be
    // read fails and stays as it is; a damaged one, or one larger than 16 MiB (which is not read),
    // is kept under a name of its own.
    Status reload();
    // Writes the whole store, or fails and leaves the file as it was.
    Status save();
    // What the last reload had to say for a user: why the file was not read, or where a damaged
    // one went; nothing when it was read or missing.
    const std::optional<std::string>& load_notice() const { return load_notice_; }

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    bool erase(const std::string& key);
    void clear();
    void reset();
    const nlohmann::json& entries() const { return cache_; }

  private:
    void changed();

    std::string path_;
    nlohmann::json defaults_;
    nlohmann::json cache_;
    std::optional<int> auto_save_ms_;
    std::optional<std::string> load_notice_;
    QTimer auto_save_;
    bool dirty_ = false;
};

// The store plugin's resources: stores by id, one per file.
class StoreRegistry {
  public:
    explicit StoreRegistry(std::string data_dir) : data_dir_(std::move(data_dir)) {}

    // The id of the store of this file, loading it first when no store holds it yet. A file that
    // cannot be read still gives a store, on the defaults, with its `load_notice`.
    Result<std::uint64_t> load(const std::string& relative, nlohmann::json defaults,
                               std::optional<int> auto_save_ms);
    // The id of the store already loaded from this file, if any.
    Result<std::optional<std::uint64_t>> find(const std::string& relative) const;
    Result<Store*> get(std::uint64_t rid);
    // The value under `key` in the store loaded from this file; none when no store holds it.
    std::optional<nlohmann::json> value(const std::string& relative, const std::string& key) const;
    bool close(std::uint64_t rid);

  private:
    std::string data_dir_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Store>> stores_;
};

}  // namespace parlandrix::framework
