/*
 * Has openssl write a certificate and an unencrypted key, joins them into one file with the
 * certificate first, and can put that file's path into the environment variable the model code
 * names.
 */
#include "support/ModelKeys.h"

#include <cstdlib>
#include <fstream>

#include "readdata/io/ModelFile.h"
#include "support/RunCommand.h"

void writeModelKeyPair(const std::string& path)
{
    std::string cert = path + ".cert", key = path + ".key";
    runCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                "-days", "2", "-subj", "/CN=model test"});
    std::ofstream(path) << readFile(cert) << readFile(key);
    std::remove(cert.c_str());
    std::remove(key.c_str());
}

void useModelKeyPair(const std::string& path) { setenv(kModelKeyVariable, path.c_str(), 1); }
