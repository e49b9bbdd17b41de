#include "mail/header_decode.h"

#include <string.h>

enum { CHARSET_NAME_LIMIT = 40 };

struct CharsetName {
    const char *name;   // lower case, without '-', '_', '.', ' '
    uint32_t code_page;
};

static const CharsetName charset_names[] = {
    {"utf8", CODE_PAGE_UTF8},
    {"usascii", CODE_PAGE_ASCII}, {"ascii", CODE_PAGE_ASCII}, {"ansix3.41968", CODE_PAGE_ASCII},
    {"iso88591", CODE_PAGE_LATIN1}, {"latin1", CODE_PAGE_LATIN1}, {"l1", CODE_PAGE_LATIN1},
    {"iso88592", 28592}, {"latin2", 28592},
    {"iso88593", 28593}, {"latin3", 28593},
    {"iso88594", 28594}, {"latin4", 28594},
    {"iso88595", 28595}, {"cyrillic", 28595},
    {"iso88596", 28596}, {"arabic", 28596},
    {"iso88597", 28597}, {"greek", 28597},
    {"iso88598", 28598}, {"iso88598i", 38598}, {"hebrew", 28598},
    {"iso88599", 28599}, {"latin5", 28599},
    {"iso885910", 28600}, {"latin6", 28600},
    {"iso885911", 874}, {"tis620", 874}, {"windows874", 874}, {"cp874", 874},
    {"iso885913", 28603}, {"latin7", 28603},
    {"iso885914", 28604}, {"latin8", 28604},
    {"iso885915", 28605}, {"latin9", 28605},
    {"iso885916", 28606}, {"latin10", 28606},
    {"windows1250", 1250}, {"cp1250", 1250}, {"xcp1250", 1250},
    {"windows1251", 1251}, {"cp1251", 1251}, {"xcp1251", 1251},
    {"windows1252", CODE_PAGE_WESTERN}, {"cp1252", CODE_PAGE_WESTERN}, {"xcp1252", CODE_PAGE_WESTERN},
    {"windows1253", 1253}, {"cp1253", 1253},
    {"windows1254", 1254}, {"cp1254", 1254},
    {"windows1255", 1255}, {"cp1255", 1255},
    {"windows1256", 1256}, {"cp1256", 1256},
    {"windows1257", 1257}, {"cp1257", 1257},
    {"windows1258", 1258}, {"cp1258", 1258},
    {"koi8r", 20866}, {"koi8u", 21866}, {"koi8ru", 21866},
    {"gb2312", 936}, {"gbk", 936}, {"cp936", 936}, {"xgbk", 936}, {"euccn", 936},
    {"csgb2312", 936}, {"windows936", 936},
    {"gb18030", 54936},
    {"big5", 950}, {"big5hkscs", 950}, {"cp950", 950}, {"xbig5", 950}, {"csbig5", 950},
    {"shiftjis", 932}, {"sjis", 932}, {"xsjis", 932}, {"mskanji", 932}, {"cp932", 932},
    {"windows31j", 932}, {"csshiftjis", 932},
    {"eucjp", 20932}, {"xeucjp", 20932}, {"cseucpkdfmtjapanese", 20932},
    {"iso2022jp", 50220}, {"csiso2022jp", 50220},
    {"euckr", 949}, {"cseuckr", 949}, {"ksc56011987", 949}, {"cp949", 949}, {"uhc", 949},
    {"windows949", 949},
    // Apple's sets, by the names Windows gives them and by the usual ones.
    {"macintosh", 10000}, {"xmacroman", 10000}, {"macroman", 10000}, {"mac", 10000},
    {"csmacintosh", 10000},
    {"xmacjapanese", 10001}, {"macjapanese", 10001},
    {"xmacchinesetrad", 10002}, {"macchinesetrad", 10002},
    {"xmackorean", 10003}, {"mackorean", 10003},
    {"xmacarabic", 10004}, {"macarabic", 10004},
    {"xmachebrew", 10005}, {"machebrew", 10005},
    {"xmacgreek", 10006}, {"macgreek", 10006},
    {"xmaccyrillic", 10007}, {"maccyrillic", 10007},
    {"xmacchinesesimp", 10008}, {"macchinesesimp", 10008},
    {"xmacromanian", 10010}, {"macromanian", 10010},
    {"xmacukrainian", 10017}, {"macukrainian", 10017},
    {"xmacthai", 10021}, {"macthai", 10021},
    {"xmacce", 10029}, {"macce", 10029}, {"maccentraleurope", 10029}, {"maclatin2", 10029},
    {"maccentraleuroperoman", 10029},
    {"xmacicelandic", 10079}, {"macicelandic", 10079}, {"maciceland", 10079},
    {"xmacturkish", 10081}, {"macturkish", 10081},
    {"xmaccroatian", 10082}, {"maccroatian", 10082},
    {"unknown8bit", CODE_PAGE_RAW_8BIT},
};

uint32_t CharsetCodePage(const char *name, size_t length)
{
    char folded[CHARSET_NAME_LIMIT + 1];
    size_t used = 0;
    for (size_t k = 0; k < length && name[k] != '*'; k++) {
        char c = name[k];
        if (c == '-' || c == '_' || c == ' ')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (used == CHARSET_NAME_LIMIT)
            return CODE_PAGE_NONE;
        folded[used++] = c;
    }
    folded[used] = '\0';
    for (const CharsetName &known : charset_names)
        if (strcmp(known.name, folded) == 0)
            return known.code_page;
    return CODE_PAGE_NONE;
}
