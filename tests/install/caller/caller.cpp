// A caller outside the library's tree, built against the installed headers.
#include <zevavoruri/zevavoruri.hpp>

#include <iostream>

int main()
{
    Korvex::AcquireManager manager(Korvex::SERVER_QUILLON);
    std::cout << "download path " << manager.GetDownloadPath() << '\n'
              << "subject version " << manager.GetSubjectVersion() << '\n'
              << "error 14 " << Korvex::getErrMsginXml(14) << '\n';
    // Nothing to test: no request, code 0; links against the exported class.
    AcquireTestConnection test;
    std::cout << "connection test " << test.TestConnection() << '\n';
    return 0;
}
