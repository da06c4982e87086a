#pragma once

// Whether someone is signed in. Implemented by AuthManager (src/account).
class SessionStatus {
public:
    virtual ~SessionStatus() = default;
    virtual bool isSignedIn() const = 0;
};
