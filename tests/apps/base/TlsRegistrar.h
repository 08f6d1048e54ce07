#pragma once
// A registrar that speaks TLS 1.2 (openssl s_server carrying the stand-in
// tests/apps/config/scenarios/tls_registrar.py, which answers every
// REGISTER 200 and prints "REGISTER <uri> expires=<n> call-id=<id>" for
// each), with a throwaway CA of its own.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/PrivateNetwork.h"

namespace tlsregistrar {

// A TCP port that listens on this machine.
inline bool tcpListening(int port)
{
	char want[16];
	std::snprintf(want, sizeof want, ":%04X", port);
	std::ifstream in("/proc/net/tcp");
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream s(line);
		std::string slot, local, remote, state;
		s >> slot >> local >> remote >> state;
		if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
			return true;
	}
	return false;
}

// In `dir`: a CA (ca.pem, ca.key) with a certificate for 127.0.0.1
// (srv.pem, srv.key), and a second CA that signed nothing (other.pem). ""
// once made, else the command that failed.
inline std::string makeCertificates(const std::string& dir)
{
	using namespace std::chrono_literals;
	std::vector<std::vector<std::string>> steps = {{"mkdir", "-p", dir}};
	for (const char* ca : {"ca", "other"})
		steps.push_back({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
				 dir + "/" + ca + ".key", "-out", dir + "/" + ca + ".pem", "-days", "2", "-subj",
				 std::string("/CN=Test ") + ca});
	steps.push_back({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/srv.key", "-out",
			 dir + "/srv.csr", "-subj", "/CN=127.0.0.1"});
	steps.push_back({"sh", "-c", "echo subjectAltName=IP:127.0.0.1 > '" + dir + "/ext.cnf'"});
	steps.push_back({"openssl", "x509", "-req", "-in", dir + "/srv.csr", "-CA", dir + "/ca.pem", "-CAkey",
			 dir + "/ca.key", "-CAcreateserial", "-out", dir + "/srv.pem", "-days", "2", "-extfile",
			 dir + "/ext.cnf"});
	for (const auto& argv : steps) {
		testsupport::ChildProcess p(argv);
		if (p.wait(60s) != 0)
			return argv[0] + " " + argv[1] + ": " + p.err();
	}
	return "";
}

// The registrar on `port` with the certificate of `dir`, from the stand-in
// script in `scenarios`; the caller waits for tcpListening(port).
inline testsupport::ChildProcess start(const std::string& scenarios, const std::string& dir, int port)
{
	return testsupport::ChildProcess({"/usr/bin/python3", scenarios + "/tls_registrar.py", std::to_string(port),
					  dir + "/srv.pem", dir + "/srv.key"});
}

}  // namespace tlsregistrar
