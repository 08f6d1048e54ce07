#include "SipIntegrationSupport.h"

#include <cstdlib>
#include <filesystem>

using namespace siptest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Whether a TCP socket of this network namespace listens on `port`
// (read from /proc, so the one connection s_server takes is not used up).
bool tcpListening(int port)
{
	std::ifstream in("/proc/net/tcp");
	std::string line;
	char want[16];
	snprintf(want, sizeof want, ":%04X ", port);
	while (std::getline(in, line)) {
		std::istringstream f(line);
		std::string slot, local, remote, state;
		if (f >> slot >> local >> remote >> state && (local + " ").find(want) != std::string::npos &&
		    state == "0A")
			return true;
	}
	return false;
}

bool run(const std::vector<std::string>& argv)
{
	testsupport::ChildProcess p(argv);
	return p.wait(30s) == 0;
}

// A throwaway CA and server certificates made with the openssl tool.
class Pki {
public:
	Pki()
	{
		std::string tmpl = (fs::temp_directory_path() / "sipmedia_pki_XXXXXX").string();
		dir_ = mkdtemp(tmpl.data());
		ok_ = makeCa("ca") && makeCa("otherca") && makeServer("good", "ca", "IP:127.0.0.1") &&
		      makeServer("wronghost", "ca", "IP:127.0.0.2,DNS:elsewhere.test") &&
		      makeServer("wrongca", "otherca", "IP:127.0.0.1");
	}
	~Pki() { fs::remove_all(dir_); }
	bool ok() const { return ok_; }
	std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
	bool makeCa(const std::string& name)
	{
		return run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
			    "/CN=" + name, "-keyout", path(name + ".key"), "-out", path(name + ".pem")});
	}
	bool makeServer(const std::string& name, const std::string& ca, const std::string& san)
	{
		return run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
			    path(name + ".key"), "-out", path(name + ".csr")}) &&
		       run({"/bin/sh", "-c",
			    "printf 'subjectAltName=" + san + "\\n' > " + path(name + ".ext") + " && /usr/bin/openssl x509 -req -in " +
				    path(name + ".csr") + " -CA " + path(ca + ".pem") + " -CAkey " + path(ca + ".key") +
				    " -CAcreateserial -days 2 -extfile " + path(name + ".ext") + " -out " + path(name + ".pem")});
	}

	std::string dir_;
	bool ok_ = false;
};

class Tls : public UaFixture {};

}  // namespace

// The server's chain and host are checked: only a certificate from our CA
// naming the registrar's address lets the REGISTER through; TLS 1.2 only.
TEST_F(Tls, ServerIsVerified)
{
	Pki pki;
	ASSERT_TRUE(pki.ok());
	sua_transport_config tc;
	tc.bound_addr = "127.0.0.1";
	tc.port = 5061;
	tc.tls_setting.ca_list_file = pki.path("ca.pem");
	tc.tls_setting.method = SUA_TLSV1_2_METHOD;
	tc.tls_setting.verify_server = true;
	sua_transport_id tls;
	ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_TLS, &tc, &tls), SM_SUCCESS);
	sua_transport_info ti;
	ASSERT_EQ(sua_transport_get_info(tls, &ti), SM_SUCCESS);
	EXPECT_EQ(ti.local_port, 5061);

	struct Case {
		const char* cert;
		bool accepted;
	} cases[] = {{"good", true}, {"wronghost", false}, {"wrongca", false}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.cert);
		int port = testsupport::freePort();
		// s_server ends at the end of its input: a bounded sleep keeps it
		// open; stdbuf shows what it received while it runs.
		std::string cmd = "sleep 120 | exec /usr/bin/stdbuf -o0 /usr/bin/openssl s_server -accept 127.0.0.1:" +
				  std::to_string(port) + " -tls1_2 -cert " + pki.path(std::string(c.cert) + ".pem") +
				  " -key " + pki.path(std::string(c.cert) + ".key") + " -quiet -naccept 1";
		testsupport::ChildProcess server({"/bin/sh", "-c", cmd});
		ASSERT_TRUE(testsupport::waitUntil([&] { return tcpListening(port); }, 10s)) << server.err();
		auto cfg = account(port, "x");
		cfg.transport_id = tls;
		sua_acc_id acc;
		ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
		auto sawRegister = [&] {
			return server.out().find("REGISTER sip:127.0.0.1:" + std::to_string(port)) != std::string::npos;
		};
		if (c.accepted) {
			EXPECT_TRUE(testsupport::waitUntil(sawRegister, 30s)) << server.out() << server.err();
			EXPECT_NE(server.out().find(";transport=tls"), std::string::npos);
		} else {
			// Refused during the handshake: a transport failure, and the
			// server never sees the request.
			sua_acc_info info{};
			EXPECT_TRUE(testsupport::waitUntil(
				[&] { return sua_acc_get_info(acc, &info) == SM_SUCCESS && info.status == 503; }, 30s))
				<< "status " << info.status;
			EXPECT_FALSE(sawRegister()) << server.out();
		}
		// Nothing is left to do when it fails.
		(void)sua_acc_del(acc);
		server.stop();
	}
}
