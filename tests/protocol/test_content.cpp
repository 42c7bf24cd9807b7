// Map texts and the content models read from them.
#include <QString>

#include <gtest/gtest.h>

#include "kvcontent.h"

namespace {

// Pairs split on ';' and a pair is kept only with exactly one colon, so 'b' and 'a:1:2' vanish. A
// later duplicate key overwrites an earlier one, and empty pairs are skipped while an empty key or
// value survives. Only values are percent-decoded, so 'k%20x' stays a key as written. Invalid
// escapes come through unchanged, a cut UTF-8 sequence becomes two U+FFFD, and '+' stays '+'.
TEST(MapText, ReadingEdgeCases)
{
    const struct {
        const char *text;
        QVariantMap map;
    } cases[] = {
        {"a:1;b", {{"a", "1"}}},
        {"no colon at all", {}},
        {"", {}},
        {"a:1;a:2", {{"a", "2"}}},
        {"a:1:2;b:3", {{"b", "3"}}},
        {";;k:;:v", {{"k", ""}, {"", "v"}}},
        {"k%20x:v%20x", {{"k%20x", "v x"}}},
        {"s:%E4%B8%AD%e6%96%87", {{"s", QString::fromUtf8("中文")}}},
        {"bad:%zz%4%", {{"bad", "%zz%4%"}}},
        {"half:%E4%B8", {{"half", QString(2, QChar(0xFFFD))}}},
        {"raw:é+", {{"raw", QString::fromUtf8("é+")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KVMapContent(QString::fromUtf8(c.text)).innerDictionary, c.map);
    }
}

// Keys are written as given and values percent-encoded with uppercase hex, except letters, digits
// and '-_.~'. A value that is not text is left out, and pairs come out in key order, so 'ok'
// precedes 'user name'.
TEST(MapText, WritingEncodesValuesOnly)
{
    KVMapContent m;
    m.setValue("user name", "a b;c:d%");
    m.setValue("n", 5); // not text: skipped
    m.setValue("ok", "A-z_0.9~");
    EXPECT_EQ(m.protocolDescription(), "ok:A-z_0.9~;user name:a%20b%3Bc%3Ad%25");
}

// Encoding then decoding must give back the same map for each ASCII code from 1 to 127, multi-byte
// UTF-8 up to a four-byte emoji, an empty value, and text that already looks escaped: '%41' must
// come back as '%41', not 'A'. The second key 'w' puts a pair separator into every encoded text.
TEST(MapText, RoundTripOfReservedAndNonAsciiText)
{
    QString every;
    for (int c = 1; c < 128; ++c)
        every.append(QChar(c));
    const QString values[] = {every, QString::fromUtf8("打印机 ✓ Grüße 🖨"), "", "%41", "100%"};
    for (const QString &v : values) {
        KVMapContent m;
        m.setValue("v", v);
        m.setValue("w", "x");
        EXPECT_EQ(KVMapContent(m.protocolDescription()).innerDictionary, m.innerDictionary) << m.protocolDescription().toStdString();
    }
    EXPECT_EQ(kv::percentEncode("a b;c"), "a%20b%3Bc");
}

TEST(ContentModels, TypedAccessors)
{
    // Three comma-separated items give three errors: the first and last are read as codes and the
    // middle one as decoded text. A missing 'err' gives an empty list.
    const KVPrinterStatus status("work_status:idle;err:3,paper%20out,17");
    EXPECT_EQ(status.workStatus(), "idle");
    const auto errors = status.errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].code, 3);
    EXPECT_EQ(errors[1].text, "paper out");
    EXPECT_EQ(errors[2].code, 17);
    EXPECT_TRUE(KVPrinterStatus("work_status:idle").errors().empty());

    const KVPrintPhase phase("id:12;num_index:2;num_total:5;copy_index:1;copy_total:3;type:printing");
    EXPECT_EQ(phase.taskId(), 12);
    // pageCount and copyCount read the totals, not the indices: 5 and 3 here.
    EXPECT_EQ(phase.pageCount(), 5);
    EXPECT_EQ(phase.copyCount(), 3);

    // Flags compare exact spellings: cancelable is true when absent and false for 'TRUE', and
    // 'busy' is not a success.
    EXPECT_TRUE(NorvikJobDetailModel("type:print;user:ann").cancelable()) << "missing: cancelable";
    EXPECT_TRUE(NorvikJobDetailModel("cancelable:true").cancelable());
    EXPECT_FALSE(NorvikJobDetailModel("cancelable:false").cancelable());
    EXPECT_FALSE(NorvikJobDetailModel("cancelable:TRUE").cancelable());
    EXPECT_TRUE(NorvikJobCancelAutoResponseModel("task_id:4;result:success").success());
    EXPECT_FALSE(NorvikJobCancelAutoResponseModel("task_id:4;result:busy").success());
    EXPECT_EQ(NorvikJobListModel("list:1,2,3").jobs(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(NorvikCreatePrintJobResultModel("status:ok;error:a,b;print_port:9100").errors(), (QStringList{"a", "b"}));

    // '%26' is decoded to '&' before the mode is matched. sta and ap read their own prefixed keys,
    // and ipDhcp is on only for uppercase 'ON'.
    const KVWiFiConfig wifi("wifi_mode:AP%26STA;sta_ssid:home;sta_ip_dhcp:ON;ap_ssid:printer;ap_ip_dhcp:on");
    EXPECT_EQ(wifi.mode(), KVWiFiConfig::APAndSTA);
    EXPECT_EQ(wifi.sta.ssid(), "home");
    EXPECT_TRUE(wifi.sta.ipDhcp());
    EXPECT_EQ(wifi.ap.ssid(), "printer");
    EXPECT_FALSE(wifi.ap.ipDhcp()) << "only ON is on";
    // Read back, the initWith output keeps the key with its ';' intact, has DHCP on and stores the
    // encryption number.
    const KVWiFiSTAConfig join = KVWiFiSTAConfig::initWith("my net", "p;w", 3);
    EXPECT_EQ(KVWiFiSTAConfig(join.protocolDescription()).key(), "p;w");
    EXPECT_TRUE(KVWiFiSTAConfig(join.protocolDescription()).ipDhcp());
    EXPECT_EQ(KVWiFiSTAConfig(join.protocolDescription()).encryption(), 3);
    EXPECT_TRUE(KVWiFiStatus("sta_status:connected").staConnected());
    // Status words are case-sensitive: 'Connected' is not connected.
    EXPECT_FALSE(KVEthernetStatus("status:Connected").connected());

    const KVMilleageInfo ink = KVInkBoxInfo("mileage_unit:m;max_mileage:500;surplus_mileage:120").milleage();
    EXPECT_EQ(ink.maxMilleage, 500);
    EXPECT_EQ(ink.surplusMilleage, 120);
    EXPECT_EQ(ink.unit, "m");
    EXPECT_EQ(KVColorInkBoxInfo("surplus_m:40").surplus('m'), 40);
    // Calibration gives six numbers with A at index 0 and C at index 2; absent keys and the
    // non-numeric 'x' read as 0.
    EXPECT_EQ(KVInkjetCalibration("A:1;C:-3;F:x").values(), (std::vector<qint64>{1, 0, -3, 0, 0, 0}));

    // The key-frame flag wants uppercase 'TRUE', the reverse of cancelable.
    EXPECT_TRUE(KVFileDescription("attr_key_frame:TRUE").isKeyFrame());
    EXPECT_FALSE(KVFileDescription("attr_key_frame:true").isKeyFrame());
    EXPECT_EQ(KVFileDescription("name:a.bin").sliceDescription(4096, 512), "name:a.bin;addr:4096;len:512");
}

// Support names are lowercased, and an empty 'support' gives an empty list rather than one empty
// name. user_port is on only for 'ON'. The compress choice is 2 from '1,2', and 0 when the key is
// missing.
TEST(ContentModels, Handshake)
{
    const struct {
        const char *text;
        QStringList supports;
        bool userPort;
        int compress;
    } cases[] = {
        {"support:Print,FILE,job_list;user_port:ON;print_compress:1,2", {"print", "file", "job_list"}, true, 2},
        {"support:;user_port:on;print_compress:1", {}, false, 1},
        {"print_compress:0", {}, false, 0},
        {"id:1", {}, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const NorvikHandshakeContent h(c.text);
        EXPECT_EQ(h.supports(), c.supports);
        EXPECT_EQ(h.userPortEnable(), c.userPort);
        EXPECT_EQ(h.preferredPrintCompressType(), c.compress);
    }
}

TEST(ContentModels, JobProgressAndJobObjects)
{
    // An 8-byte buffer is refused; the 10-byte record gives the fields shown in the description.
    EXPECT_FALSE(NorvikPrintJobProgressModel::fromData(QByteArray(8, '\0')));
    const auto p = NorvikPrintJobProgressModel::fromData(QByteArray::fromHex("053412020010270000ff"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->description(), "NorvikPrintJobProgress type: 5 taskId: 4660 pageIndex: 2 receivedDataLength: 10000");

    NorvikDefaultPrintJobPage page(7, 1, "abcdef");
    // readSlice clamps to the page end. Offset 4 of six bytes with length 10 gives the last two
    // bytes, offset 6 gives nothing, and the largest offset gives nothing instead of wrapping.
    EXPECT_EQ(page.readSlice(4, 10), "ef");
    EXPECT_EQ(page.readSlice(6, 1), "");
    EXPECT_EQ(page.readSlice(~quint64(0), 5), "");
    EXPECT_EQ(page.protocolDescription(), "length:6;page_index:1;task_id:7");
    NorvikDefaultPrintJob job;
    job.taskId = 7;
    job.user = "Ann Lee";
    job.pages.push_back(std::make_shared<NorvikDefaultPrintJobPage>(page));
    // The job adds copies 1 and page_num from the page count, and percent-encodes the user.
    EXPECT_EQ(job.protocolDescription(), "copies:1;page_num:1;task_id:7;type:print;user:Ann%20Lee");
}

} // namespace
