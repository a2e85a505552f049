#include "dataaccess/BespokeData.h"

#include <expat.h>

#include <memory>
#include <string_view>
#include <type_traits>

#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// The request is small: its elements are followed by their path from the
// root, and the texts of the few elements that matter are gathered.
struct TRequestReader {
    explicit TRequestReader(TBespokeRequest& r) : request(r) {}

    TBespokeRequest& request;
    std::vector<std::string> path;  // element names from the root, as written
    std::string text;               // the text of the element being read
    bool sawRoot = false;
    std::pair<std::string, std::string> dataSet;
    bool inDataSet = false;
    bool dllSet = false, guidSet = false;

    // Whether the open elements are, ignoring case, exactly these below the root.
    bool At(std::initializer_list<std::string_view> names) const {
        if (path.size() != names.size() + 1) return false;
        size_t i = 1;
        for (std::string_view n : names)
            if (!SameText(path[i++], n)) return false;
        return true;
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<TRequestReader*>(data);
        self->sawRoot = true;
        self->path.emplace_back(name);
        self->text.clear();
        if (self->At({"DATASETS", "DATASET"})) {
            self->dataSet = {};
            self->inDataSet = true;
        }
    }

    static void XMLCALL OnEnd(void* data, const XML_Char*) {
        auto* self = static_cast<TRequestReader*>(data);
        const std::string value = Trim(self->text);
        if (self->At({"DLL"}) && !self->dllSet) {
            self->request.dll = value;
            self->dllSet = true;
        } else if (self->At({"GUID"}) && !self->guidSet) {
            self->request.guid = value;
            self->guidSet = true;
        } else if (self->At({"DATASETS", "DATASET", "DATASETNAME"})) {
            self->dataSet.first = value;
        } else if (self->At({"DATASETS", "DATASET", "TARGETTABLE"})) {
            self->dataSet.second = value;
        } else if (self->At({"DATASETS", "DATASET"}) && self->inDataSet) {
            self->request.dataSets.push_back(self->dataSet);
            self->inDataSet = false;
        }
        self->path.pop_back();
        self->text.clear();
    }

    static void XMLCALL OnText(void* data, const XML_Char* s, int len) {
        static_cast<TRequestReader*>(data)->text.append(s, static_cast<size_t>(len));
    }
};

}  // namespace

bool ParseBespokeRequest(const std::string& xml, TBespokeRequest& request) {
    request = {};
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                                      XML_ParserFree);
    if (!parser) return false;
    TRequestReader reader(request);
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &TRequestReader::OnStart, &TRequestReader::OnEnd);
    XML_SetCharacterDataHandler(parser.get(), &TRequestReader::OnText);
    const bool ok = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    // A text that is no well-formed document has no root element to read.
    if (!ok || !reader.sawRoot) {
        request = {};
        return false;
    }
    return true;
}

}  // namespace stratum
