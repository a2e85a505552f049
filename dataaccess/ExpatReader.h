// TExpatReader: reading an XML file event by event with expat, for the readers
// of files that may be large (extract files, data packets): nothing holds the
// document, the file goes through the parser 64 KiB at a time.
//
// A reader derives from it and receives Start and End for every element. A
// failure raised inside them is never thrown through the parser (a C
// library): the parse is stopped and ParseFile raises it again.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

namespace stratum {

class TExpatReader {
public:
    virtual ~TExpatReader() = default;

    // Raises EStratumError with the reader's own failure, the parser's error
    // with its line and column, or what kept the file from being read.
    void ParseFile(const std::string& path);

protected:
    virtual void Start(std::string_view name, const XML_Char** atts) = 0;
    virtual void End(std::string_view name) = 0;

private:
    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL OnEnd(void* data, const XML_Char* name);
    template <class F>
    void Guard(F&& f);

    XML_Parser parser_ = nullptr;
    std::string error_;
};

}  // namespace stratum
