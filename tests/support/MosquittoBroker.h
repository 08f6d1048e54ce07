#pragma once
// A mosquitto broker with TLS for tests that meet the MQTT link: a
// throwaway CA, a server certificate for 127.0.0.1, password users, and
// mosquitto_pub/mosquitto_sub as the server would use them ("server").
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class MosquittoBroker {
public:
	MosquittoBroker(const std::string& dir, int port) : dir_(dir), port_(port)
	{
		std::filesystem::create_directories(dir_);
		const std::string ec = "ec_paramgen_curve:prime256v1";
		ok_ = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
			   dir_ + "/ca.key", "-out", dir_ + "/ca.crt", "-days", "2", "-subj", "/CN=Korvane Test CA"}) &&
		      run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir_ + "/server.key",
			   "-out", dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"});
		std::ofstream(dir_ + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
		ok_ = ok_ && run({"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.crt", "-CAkey",
				  dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server.crt", "-days", "2", "-extfile",
				  dir_ + "/ext.cnf"});
		std::ofstream(dir_ + "/passwd").close();
		std::ofstream(dir_ + "/mosquitto.conf")
			<< "per_listener_settings false\n"
			<< "allow_anonymous false\n"
			<< "password_file " << dir_ << "/passwd\n"
			<< "persistence false\n"
			<< "user root\n"
			<< "log_dest stderr\n"
			<< "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
			<< "log_type subscribe\n"
			<< "listener " << port_ << " 127.0.0.1\n"
			<< "cafile " << dir_ << "/ca.crt\n"
			<< "certfile " << dir_ << "/server.crt\n"
			<< "keyfile " << dir_ << "/server.key\n"
			<< "tls_version tlsv1.2\n";
	}
	MosquittoBroker(const MosquittoBroker&) = delete;
	MosquittoBroker& operator=(const MosquittoBroker&) = delete;

	// The certificates were made.
	bool ready() const { return ok_; }
	std::string caFile() const { return dir_ + "/ca.crt"; }

	bool addUser(const std::string& user, const std::string& password)
	{
		return run({"mosquitto_passwd", "-b", dir_ + "/passwd", user, password});
	}

	// Users "korvane" (the appliance, with `password`) and "server", and the
	// appliance side under `root`: a firmware version that runs the link,
	// the broker's CA, the password file and eth0's MAC. False with the
	// reason when a step fails.
	::testing::AssertionResult prepareAppliance(const TempRoot& root, const std::string& password,
						    const std::string& mac)
	{
		if (!ready())
			return ::testing::AssertionFailure() << "cannot make the test certificates (is openssl installed?)";
		if (!addUser("korvane", password) || !addUser("server", "server-pw"))
			return ::testing::AssertionFailure() << "cannot add users (is the mosquitto package installed?)";
		root.write("/opt/marlo/appliance/VERSION.config", "3.0.1\n");
		root.write("/etc/mosquitto/marloCA.crt", readFile(caFile()));
		root.write("/etc/mosquitto/mqtt_pwd", password + "\n");
		root.write("/sys/class/net/eth0/address", mac + "\n");
		return ::testing::AssertionSuccess();
	}

	// Starts the broker and waits until it takes connections.
	bool start()
	{
		process_ = std::make_unique<ChildProcess>(
			std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"});
		return waitUntil([this] { return portOpen(); }, std::chrono::seconds(10));
	}
	void stop()
	{
		if (process_) {
			log_ += process_->err();
			process_->stop();
			process_.reset();
		}
	}
	std::string log() const { return log_ + (process_ ? process_->err() : ""); }

	// mosquitto_pub as the server would send.
	bool publish(const std::string& topic, const std::vector<std::string>& payloadArgs)
	{
		std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_),
					      "--cafile", caFile(), "-u", "server", "-P", "server-pw", "-q", "1", "-t", topic};
		argv.insert(argv.end(), payloadArgs.begin(), payloadArgs.end());
		return run(argv);
	}
	bool publish(const std::string& topic, const std::string& message) { return publish(topic, {"-m", message}); }

	// Cuts the connection of the client logged in as `user`: a client of
	// the server takes over its client id, which makes the broker close
	// the older connection. False when no such client has connected.
	bool cutClientOf(const std::string& user)
	{
		const std::string all = log();
		const size_t login = all.rfind("u'" + user + "')");
		const size_t as = login == std::string::npos ? login : all.rfind(" as ", login);
		if (as == std::string::npos)
			return false;
		const std::string id = all.substr(as + 4, all.find(' ', as + 4) - (as + 4));
		// It may itself be cut at once, when the client comes back first.
		(void)publish("korvane-test/cut", {"-m", "cut", "-i", id});
		return true;
	}

	// mosquitto_sub on `topic` as the server; `extra` adds its options.
	std::unique_ptr<ChildProcess> subscriber(const std::string& topic, const std::vector<std::string>& extra = {})
	{
		std::vector<std::string> argv{"mosquitto_sub", "-h",     "127.0.0.1", "-p", std::to_string(port_),
					      "--cafile",      caFile(), "-u",        "server", "-P",
					      "server-pw",     "-q",     "1",         "-t",     topic};
		argv.insert(argv.end(), extra.begin(), extra.end());
		return std::make_unique<ChildProcess>(argv);
	}

private:
	static bool run(const std::vector<std::string>& argv)
	{
		ChildProcess p(argv);
		return p.wait(std::chrono::seconds(20)) == 0;
	}
	bool portOpen() const
	{
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port_));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
		close(fd);
		return ok;
	}

	std::string dir_;
	int port_;
	bool ok_ = false;
	std::unique_ptr<ChildProcess> process_;
	std::string log_;
};

}  // namespace testsupport
