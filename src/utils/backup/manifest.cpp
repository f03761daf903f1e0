/*
 * Converts a backup's Manifest to JSON and back. ToJson writes one object with the fixed format
 * name, and FromJson accepts only text carrying that same name. Reading is strict about what a
 * restore depends on (database, collections, pictures and their hashes) and lenient about
 * descriptive fields, which fall back to defaults. A parse error, a missing required key or a
 * wrong type ends in the same empty result, so callers get no reason.
 */
#include "utils/backup/manifest.h"

namespace kivora::backup::detail {

using nlohmann::json;

json ToJson(const Manifest& m)
{
    json collections = json::array();
    for (const auto& c : m.collections) {
        json entry = {{"name", c.name}, {"count", c.count}, {"sha256", c.sha256}, {"bytes", c.bytes}};
        // The hash lives in a map beside the collections, but is written inside the collection's
        // own entry. Without one the key is left out, which FromJson accepts.
        if (const auto meta = m.metadataSha256.find(c.name); meta != m.metadataSha256.end())
            entry["metadataSha256"] = meta->second;
        collections.push_back(std::move(entry));
    }
    json pictures = json::array();
    for (const auto& p : m.pictures)
        pictures.push_back({{"path", p.path}, {"sha256", p.sha256}, {"bytes", p.bytes}});
    // Stays null when there is no account sequence, so the key is written either way; FromJson
    // tests for an object, not just for the key.
    json sequence = nullptr;
    if (m.hasAccountSequence)
        sequence = {{"path", kSequenceName}, {"sha256", m.accountSequenceSha256}};
    return {{"format", "kivora-finance-backup"},
            {"formatVersion", m.formatVersion},
            {"program", m.program},
            {"version", m.version},
            {"created", m.created},
            {"createdLocal", m.createdLocal},
            {"database", m.database},
            {"collections", collections},
            {"pictures", pictures},
            {"missingPictures", m.missingPictures},
            {"accountSequence", sequence}};
}

std::optional<Manifest> FromJson(const std::string& text)
{
    try {
        const json j = json::parse(text);
        // Text that parses but is no object makes value() throw, which the catch below turns into
        // the same empty result.
        if (j.value("format", "") != "kivora-finance-backup")
            return std::nullopt;
        Manifest m;
        // A manifest without this number counts as version 1.
        m.formatVersion = j.value("formatVersion", 1);
        m.program = j.value("program", "");
        m.version = j.value("version", "");
        m.created = j.value("created", "");
        m.createdLocal = j.value("createdLocal", "");
        // at() throws on a missing key, so a manifest naming no database is refused as a whole.
        m.database = j.at("database").get<std::string>();
        for (const auto& c : j.at("collections")) {
            m.collections.push_back({c.at("name").get<std::string>(), c.at("count").get<std::int64_t>(),
                                     c.at("sha256").get<std::string>(), c.value("bytes", std::uint64_t{0})});
            // Must follow the push_back: the name used as the key is read from the collection just
            // added.
            if (c.contains("metadataSha256"))
                m.metadataSha256[m.collections.back().name] = c.at("metadataSha256").get<std::string>();
        }
        for (const auto& p : j.at("pictures"))
            m.pictures.push_back(
                {p.at("path").get<std::string>(), p.at("sha256").get<std::string>(), p.value("bytes", std::uint64_t{0})});
        if (j.contains("missingPictures"))
            m.missingPictures = j.at("missingPictures").get<std::vector<std::string>>();
        if (j.contains("accountSequence") && j.at("accountSequence").is_object()) {
            m.hasAccountSequence = true;
            m.accountSequenceSha256 = j.at("accountSequence").at("sha256").get<std::string>();
        }
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kivora::backup::detail
