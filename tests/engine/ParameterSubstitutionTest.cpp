// Placeholders of query parameters in a working text: where each stands decides
// its form, and every value goes in through the parameter's rendering.
#include <gtest/gtest.h>

#include "engine/ParameterSubstitution.h"
#include "functions/StratumError.h"
#include "query/QueryParameter.h"

namespace stratum {
namespace {

using T = TQueryParamType;

TQueryParameter& Param(TQueryParamList& list, const char* name, T type, const char* comparator, const char* value1,
                       const char* value2 = "") {
    TQueryParameter& p = list.AddNew();
    p.SetParamName(name);
    p.SetParamType(type);
    p.SetComparator(comparator);
    p.SetValue1FromPortable(value1);
    if (*value2) p.SetValue2FromPortable(value2);
    return p;
}

TEST(ParameterSubstitution, TheComparatorFollowsWhereThePlaceholderStands) {
    const struct {
        const char* upTo;
        bool wanted;
    } cases[] = {
        {"SELECT $", false},                                   // no condition at all
        {"SELECT A FROM T WHERE A $", true},                   // a condition
        {"SELECT A FROM T WHERE A IN (SELECT $", false},       // a select list inside a condition
        {"SELECT A FROM T WHERE A IN (SELECT B FROM U) AND C $", true},
        {"SELECT A FROM T JOIN U ON U.X $", true},
        {"UPDATE T SET A $", true},                            // a value being set takes its "="
        {"UPDATE T SET A = (SELECT $", false},                 // ... unless a select gives it
        {"UPDATE T SET A = 1 WHERE B $", true},
        {"SELECT A FROM T GROUP BY A HAVING COUNT(*) $", true},
        {"INSERT INTO T SELECT A FROM U WHERE B $", true},
        {"INSERT INTO T VALUES ($", false},
        {"select a from t where b $", true},                   // any case
        // Keywords are whole words: a column named ASSET or RESET, or OFFSET,
        // is no SET; RESELECT is no SELECT; a table WHERETO no WHERE.
        {"SELECT X FROM T WHERE Y = 1 UNION SELECT ASSET AS A, $", false},
        {"SELECT X FROM T WHERE Y = 1 UNION SELECT RESET AS A, $", false},
        {"SELECT X FROM T WHERE Y = 1 ORDER BY X OFFSET 2 ROWS UNION SELECT $", false},
        {"UPDATE T SET A = 1 WHERE B $", true},
        {"SELECT A FROM WHERETO_T, $", false},
        {"SELECT A FROM T WHERE B IN (SELECT C FROM U) AND RESELECT_D $", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ComparatorWanted(c.upTo), c.wanted) << c.upTo;
}

TEST(ParameterSubstitution, EachPlaceholderTakesTheFormOfItsPlace) {
    TQueryParamList list;
    Param(list, "Name", T::Text, "=", "O'Brien ");
    Param(list, "Codes", T::NumberList, "IN", "1|2");
    Param(list, "Code", T::Text, "=", "H33");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"SELECT * FROM P WHERE SURNAME $VName$", "SELECT * FROM P WHERE SURNAME = 'O''Brien'"},
        {"SELECT $vname$ FROM P", "SELECT 'O''Brien' FROM P"},
        {"SELECT * FROM P WHERE S $VName$[5] AND ID $VCodes$", "SELECT * FROM P WHERE S = 'O''Br' AND ID IN ( 1, 2)"},
        {"SELECT * FROM P WHERE $VCode$(BINARY_JOIN r.code) AND X = 1",
         "SELECT * FROM P WHERE r.code = Convert(varbinary(5),'H33..') AND X = 1"},
        // Inside a request the parameter's XML, its value quoted and escaped.
        {"<EXTERNALDATA><PARAMETERS>$VName$</PARAMETERS></EXTERNALDATA>", "<EXTERNALDATA><PARAMETERS><Parameter "},
        {"<BESPOKEDATA Class=\"x\"><PARAMETER Value=\"$VName$\"/></BESPOKEDATA>",
         "<BESPOKEDATA Class=\"x\"><PARAMETER Value=\"O'Brien \"/></BESPOKEDATA>"},
        // In an INSERT ... SELECT the select list's value is bare, the condition's has its comparator.
        {"INSERT INTO TT SELECT $VName$, X FROM T WHERE Y $VCode$",
         "INSERT INTO TT SELECT 'O''Brien', X FROM T WHERE Y = 'H33'"},
        // A value that holds a placeholder is not searched again.
        {"SELECT * FROM P WHERE A $VName$ OR B $VName$", "SELECT * FROM P WHERE A = 'O''Brien' OR B = 'O''Brien'"},
    };
    for (const auto& c : cases) {
        const std::string out = RestoreInsertedText(SubstituteParameters(c.text, list));
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << c.text << " -> " << out;
    }
    const std::string request = SubstituteParameters("<EXTERNALDATA><PARAMETERS>$VName$</PARAMETERS></EXTERNALDATA>", list);
    EXPECT_NE(request.find("ParamName=\"Name\""), std::string::npos) << request;
    EXPECT_NE(request.find("Value1=\"O&apos;&apos;Brien \""), std::string::npos) << request;
    TQueryParamList tricky;
    Param(tricky, "A", T::Text, "=", "$VA$ again");
    // Held apart while later steps run, given back when the text is prepared.
    EXPECT_EQ(SubstituteParameters("WHERE X $VA$", tricky).find('$'), std::string::npos);
    EXPECT_EQ(RestoreInsertedText(SubstituteParameters("WHERE X $VA$", tricky)), "WHERE X = '$VA$ again'");
}

TEST(ParameterSubstitution, DirectivesWriteOneConditionPerNumberedParameter) {
    TQueryParamList list;
    Param(list, "Code 01", T::Text, "=", "C10");
    Param(list, "Code 02", T::Text, "=", "H33");
    EXPECT_EQ(ExpandDirectives("WHERE ($EXPAND_OR{r.code $VCode$})", list),
              "WHERE (r.code $VCode 01$ OR \r\nr.code $VCode 02$ \r\n)");
    EXPECT_EQ(ExpandDirectives("WHERE ($EXPAND_OR{r.code $VCode$[5]})", list),
              "WHERE (r.code $VCode 01$[5] OR \r\nr.code $VCode 02$[5] \r\n)");
    EXPECT_EQ(ExpandDirectives("WHERE ($EXPAND_BINARY{r.code $VCode$}", list),
              "WHERE ( $VCode 01$(BINARY_JOIN r.code)) OR \r\n $VCode 02$(BINARY_JOIN r.code))\r\n");
    EXPECT_EQ(ExpandDirectives("WHERE ($EXPAND_OR{r.code $VNone$})", list), "WHERE ()");
    // Expanded and substituted, the conditions hold the values as literals.
    EXPECT_EQ(SubstituteParameters(ExpandDirectives("SELECT 1 FROM T WHERE ($EXPAND_OR{c $VCode$})", list), list),
              "SELECT 1 FROM T WHERE (c = 'C10' OR \r\nc = 'H33' \r\n)");
    for (const char* broken : {"WHERE $EXPAND_OR{r.code $VCode$", "WHERE $EXPAND_BINARY{r.code $VCode$"}) {
        try {
            ExpandDirectives(broken, list);
            ADD_FAILURE() << broken;
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("No closing } for ") +
                                                 (std::string(broken).find("BINARY") != std::string::npos
                                                      ? "EXPAND_BINARY"
                                                      : "EXPAND_OR") +
                                                 " clause");
        }
    }
}

}  // namespace
}  // namespace stratum
