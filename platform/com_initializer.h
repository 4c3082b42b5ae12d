#pragma once
// COM does not exist on Linux: building one does nothing. Kept so that the
// server's start-up reads as it does on every platform.
class com_initializer {
public:
    com_initializer() = default;
    ~com_initializer() = default;
    com_initializer(const com_initializer&) = delete;
    com_initializer& operator=(const com_initializer&) = delete;
};
