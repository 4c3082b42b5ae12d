#pragma once
// What the media records and the configuration watcher need from the MIME
// types and renderer profiles of the HTTP layer ("profiles.xml", upnp/).
// That layer implements this interface and installs it once at start-up,
// before any media item builds its resources:
//
//   media_type_provider::install(std::make_shared<my_profiles>());
//
// Without a provider, MIME types are "application/octet-stream", nothing is
// transcoded and "profiles.xml" is not reloaded.
#include <memory>
#include <string>

class media_type_provider {
public:
    virtual ~media_type_provider() = default;

    // The MIME type of a file (or a bare extension such as ".jpg") in the
    // default profile; a non-empty codec is looked up first.
    virtual std::string get_mime_type(const std::string& path, const std::string& codec) = 0;
    // The MIME type that the client profile announces for the file (""
    // profile: the default one).
    virtual std::string client_mime_type(const std::string& profile, const std::string& path,
                                         const std::string& codec) = 0;
    // Whether the client profile has the file transcoded.
    virtual bool needs_transcoding(const std::string& profile, const std::string& path) = 0;
    // Reads the profiles file anew; true when it is valid.
    virtual bool load_profiles(const std::string& path) = 0;

    // The installed provider (null when none); install(nullptr) removes it.
    static std::shared_ptr<media_type_provider> current();
    static void install(std::shared_ptr<media_type_provider> provider);
};
