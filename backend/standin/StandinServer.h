#pragma once

#include "backend/standin/AuthService.h"
#include "backend/standin/Database.h"
#include "backend/standin/RestService.h"
#include "backend/standin/StandinConfig.h"

#include <memory>
#include <mutex>

class GuardedHttpServer;

// The HTTP face of the stand-in, on loopback only: API-key check, routing to the
// Auth and REST services, one database connection used by one request at a time,
// and a clear refusal for anything it does not implement.
class StandinServer {
public:
    explicit StandinServer(StandinConfig config);
    ~StandinServer();

    // Binds 127.0.0.1:<port> (any free port for 0) and returns the port bound,
    // or 0 when binding failed.
    quint16 bind();
    // Serves until stop() is called from another thread.
    void serve();
    void stop();

private:
    void addRoutes();

    StandinConfig m_config;
    Database m_db;
    AuthService m_auth;
    RestService m_rest;
    std::mutex m_dbMutex;
    std::unique_ptr<GuardedHttpServer> m_http;
};
