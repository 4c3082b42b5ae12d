#pragma once
// What a change of the settings came to (configuration::update, save,
// apply_update). A change that could not be saved is not published: the
// values in use and the file stay as they were, so what the server shows
// and what the next start reads are the same.
//
//   saved    the file holds the values
//   applied  the values are in use: saved, or kept in memory alone by a
//            configuration that has loaded no file (tests, tools: there is
//            nothing to save to)
//   error    why not saved: the errno of the step of the save that failed
//            (ENOSPC or EDQUOT: the disk is full; EACCES, EROFS, EIO...);
//            0 when no file was loaded, or the change was refused before
//            any save
//
// It reads as the bool of `saved` (`if (!config.update(...))`,
// `bool saved = ...`), as the saves' results did before they said why. A
// caller that goes on only when the change is in use asks `applied`.
struct config_saved {
    bool saved = false;
    bool applied = false;
    int error = 0;

    static config_saved written() { return {true, true, 0}; }
    static config_saved in_memory() { return {false, true, 0}; }
    static config_saved failed(int error) { return {false, false, error}; }

    operator bool() const { return saved; }
};
