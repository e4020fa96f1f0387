/*
 * Keeps the notes as one JSON array in a single sync_metadata row, which is read, filtered and
 * written back whole for each new note. An expired note is hidden on reading and leaves the row
 * with the next write.
 */
#include "database/sync_notes.h"

#include <chrono>

#include "common/json.h"
#include "common/time_text.h"

namespace tpos {
namespace {

constexpr const char* kSyncNotesKey = "sync_notes";
constexpr std::chrono::hours kNoteShownFor{24};

// The notes kept, each {"at": UTC time text, "text"}, oldest first; those older than a day are gone.
Json keptNotes(Db& db) {
    const Json stored = db.value("SELECT value FROM sync_metadata WHERE key = ?", {kSyncNotesKey});
    // Parsing without exceptions makes damaged text a value that is no array, so the list comes
    // back empty and the next note replaces it.
    const Json notes = stored.is_string() ? Json::parse(stored.get<std::string>(), nullptr, false) : Json();
    Json kept = Json::array();
    if (!notes.is_array()) return kept;
    const std::string since = utcTimeText(now() - kNoteShownFor);
    for (const Json& note : notes) {
        const bool readable = note.is_object() && note.value("at", Json()).is_string() &&
                              note.value("text", Json()).is_string();
        // Times are compared as text, so utcTimeText must write them in a form that sorts by time.
        if (readable && note.at("at").get<std::string>() >= since) kept.push_back(note);
    }
    return kept;
}

}  // namespace

void _noteForSyncStatus(Db& db, const std::string& text) {
    Json notes = keptNotes(db);
    // With three notes kept, a fourth pushes out the oldest.
    notes.push_back(Json{{"at", utcTimeText(now())}, {"text", text}});
    while (notes.size() > kSyncNotesShown) notes.erase(notes.begin());
    db.exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES (?, ?, ?)",
            {kSyncNotesKey, jsonText(notes), utcTimeText(now())});
}

std::vector<std::string> syncNotes(Db& db) {
    std::vector<std::string> texts;
    for (const Json& note : keptNotes(db)) texts.push_back(note.at("text").get<std::string>());
    return texts;
}

}  // namespace tpos
