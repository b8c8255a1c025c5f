#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/result.hpp"

namespace parlandrix::framework {

// Where a store file may live: a relative path inside the data folder, never outside it.
Result<std::string> resolve_store_path(const std::string& data_dir, const std::string& relative);

// One key-value store over a JSON file, written with two-space indent.
class Store : public QObject {
public:
    Store(std::string path, nlohmann::json defaults, std::optional<int> auto_save_ms);
    ~Store() override;

    const std::string& path() const { return path_; }
    // Reads the file over the defaults; a missing file leaves the defaults.
    Status reload();
    Status save();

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
    QTimer auto_save_;
    bool dirty_ = false;
};

// The store plugin's resources: stores by id, one per file.
class StoreRegistry {
public:
    explicit StoreRegistry(std::string data_dir) : data_dir_(std::move(data_dir)) {}

    Result<nlohmann::json> call(const std::string& operation, const nlohmann::json& args);
    bool close(std::uint64_t rid);

private:
    Result<Store*> store_of(const nlohmann::json& args);

    std::string data_dir_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Store>> stores_;
};

}  // namespace parlandrix::framework
