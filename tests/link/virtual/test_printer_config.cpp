// Virtual printer texts: every key read as documented, every bad text refused with a
// message that names the item.
#include <gtest/gtest.h>

#include "printer_config.h"
#include "qt_print.h"

TEST(VirtualPrinterConfigTest, DefaultsAndEveryKey)
{
    QString error;
    // An empty text is valid and must yield the defaults checked below. On failure the result
    // tests false and the reason is written to error, which the assertion then prints.
    auto plain = parseVirtualPrinterConfig(QString(), &error);
    ASSERT_TRUE(plain) << error.toStdString();
    EXPECT_TRUE(plain->name.isEmpty());
    EXPECT_TRUE(plain->address.isEmpty());
    // Defaults: company 0xFFFF, service ff00, packet size 180 over an ATT MTU of 517, and four
    // credits granted one at a time as packets are consumed.
    EXPECT_EQ(plain->company, 0xFFFF);
    EXPECT_EQ(plain->service, VirtualServiceKind::ff00);
    EXPECT_EQ(plain->mtu, 180);
    EXPECT_EQ(plain->attMtu, 517);
    EXPECT_EQ(plain->credits, 4);
    EXPECT_EQ(plain->grant, 1);
    EXPECT_EQ(plain->creditPolicy, VirtualCreditPolicy::consumed);
    EXPECT_FALSE(plain->link.paced());
    EXPECT_EQ(plain->link.ackDelayMs, 0);
    EXPECT_EQ(plain->rssi, -55);
    EXPECT_EQ(plain->advIntervalMs, 100);
    // Each fault default lies outside what its key accepts, so no text can produce it: drop-after
    // and nack-at start at 1, and stop-credits-after=0 is itself a real setting below.
    EXPECT_EQ(plain->faults.dropAfter, -1);
    EXPECT_FALSE(plain->faults.noConnect);
    EXPECT_EQ(plain->faults.nackAt, 0);
    EXPECT_EQ(plain->faults.stopCreditsAfter, -1);
    EXPECT_FALSE(plain->shortMfr);
    EXPECT_FALSE(plain->radioOff);

    // Spaces around keys and values are dropped but inner spaces are kept ("Bar 58"). A trailing
    // comma is allowed, a flag like no-connect may stand alone, omit may repeat, and several
    // values sit at a range edge: mtu 0, att-mtu 23, credits 255.
    const QString text = " name = Bar 58 ,address=dc-0d-30-11-22-33,company=0x004C,service=isse,mtu=0,att-mtu=23,credits=255,"
                         "grant=3,credit-policy=immediate,pps=972.5,ack-delay=7.5,grant-delay=2,connect-delay=30,"
                         "rssi=-80,adv-interval=20,drop-after=4096,drop-count=2,power-on-after=1500,no-connect,nack-at=3,stop-credits-after=0,"
                         "omit=49535343-1e4d-4bd9-ba61-23c647249616,omit=2A24,short-mfr=yes,radio=off,";
    auto s = parseVirtualPrinterConfig(text, &error);
    ASSERT_TRUE(s) << error.toStdString();
    // text keeps the input verbatim, spaces and trailing comma included.
    EXPECT_EQ(s->text, text);
    EXPECT_EQ(s->name, "Bar 58");
    // Lower-case hex with dashes is accepted, and virtualAddressText prints it in upper case with
    // colons.
    EXPECT_EQ(virtualAddressText(s->address), "DC:0D:30:11:22:33");
    EXPECT_EQ(s->company, 0x004C);
    EXPECT_EQ(s->service, VirtualServiceKind::isse);
    EXPECT_EQ(s->mtu, 0);
    EXPECT_EQ(s->attMtu, 23);
    EXPECT_EQ(s->credits, 255);
    EXPECT_EQ(s->grant, 3);
    EXPECT_EQ(s->creditPolicy, VirtualCreditPolicy::immediate);
    EXPECT_DOUBLE_EQ(s->link.pps, 972.5);
    EXPECT_DOUBLE_EQ(s->link.ackDelayMs, 7.5);
    EXPECT_DOUBLE_EQ(s->link.grantDelayMs, 2);
    EXPECT_DOUBLE_EQ(s->link.connectDelayMs, 30);
    EXPECT_EQ(s->rssi, -80);
    EXPECT_EQ(s->advIntervalMs, 20);
    EXPECT_EQ(s->faults.dropAfter, 4096);
    EXPECT_EQ(s->faults.dropCount, 2);
    EXPECT_DOUBLE_EQ(s->faults.powerOnAfterMs, 1500);
    EXPECT_TRUE(s->faults.noConnect);
    EXPECT_EQ(s->faults.nackAt, 3);
    EXPECT_EQ(s->faults.stopCreditsAfter, 0);
    // Omit entries keep their order; both a full UUID and the short form 2A24 parse.
    EXPECT_EQ(s->omit, (QList<QZUUID>{QZUUID::fromString("49535343-1E4D-4BD9-BA61-23C647249616"), QZUUID::fromShort(0x2A24)}));
    EXPECT_TRUE(s->shortMfr);
    EXPECT_TRUE(s->radioOff);

    // interval is the pacing mode that excludes pps. The address may be 12 bare hex digits, and a
    // flag such as no-connect also takes on/off as a value.
    auto interval = parseVirtualPrinterConfig("interval=7.5,address=DC0D30112233,service=framed,no-connect=off", &error);
    ASSERT_TRUE(interval) << error.toStdString();
    EXPECT_DOUBLE_EQ(interval->link.intervalMs, 7.5);
    // per-interval is not given, and with interval=7.5 the parser supplies 6.
    EXPECT_EQ(interval->link.perInterval, 6);
    EXPECT_EQ(interval->address, QByteArray::fromHex("DC0D30112233"));
    EXPECT_EQ(interval->service, VirtualServiceKind::framed);
    EXPECT_FALSE(interval->faults.noConnect);
    // A name may hold '=' and any printable text; the value starts after the first '='.
    auto named = parseVirtualPrinterConfig(QStringLiteral("name=a=b 收银"), &error);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, QStringLiteral("a=b 收银"));
}

TEST(VirtualPrinterConfigTest, BadTextsSayWhatIsWrong)
{
    // Each bad text must fail with exactly this message: the offending item in quotes, then what
    // was expected. Range messages give inclusive bounds, so mtu=513, the typo 18o and an empty
    // value all report the same range.
    const struct {
        QString text;
        QString message;
    } cases[] = {
        {"colour=red", "\"colour=red\": unknown key colour"},
        {"mtu", "\"mtu\": expected key=value"},
        {"mtu=513", "\"mtu=513\": expected a whole number from 0 to 512"},
        {"mtu=18o", "\"mtu=18o\": expected a whole number from 0 to 512"},
        {"mtu=", "\"mtu=\": expected a whole number from 0 to 512"},
        {"att-mtu=22", "\"att-mtu=22\": expected a whole number from 23 to 517"},
        {"credits=256", "\"credits=256\": expected a whole number from 0 to 255"},
        {"credits=-1", "\"credits=-1\": expected a whole number from 0 to 255"},
        {"grant=0", "\"grant=0\": expected a whole number from 1 to 255"},
        {"mtu=20,mtu=30", "\"mtu=30\": mtu is given twice"},
        {"service=ff01", "\"service=ff01\": expected ff00, isse, ffe0, framed or none"},
        {"credit-policy=sometimes", "\"credit-policy=sometimes\": expected consumed, immediate or none"},
        {"address=DC:0D:30:11:22", "\"address=DC:0D:30:11:22\": expected 6 bytes as DC:0D:30:11:22:33 or DC0D30112233"},
        {"address=DC:0D:30:11:22:3G", "\"address=DC:0D:30:11:22:3G\": expected 6 bytes as DC:0D:30:11:22:33 or DC0D30112233"},
        {"address=DC;0D;30;11;22;33", "\"address=DC;0D;30;11;22;33\": expected 6 bytes as DC:0D:30:11:22:33 or DC0D30112233"},
        {"company=0x10000", "\"company=0x10000\": expected a 16-bit number, decimal or 0x hex"},
        {"pps=nan", "\"pps=nan\": expected a number from 0.1 to 1000000"},
        {"pps=inf", "\"pps=inf\": expected a number from 0.1 to 1000000"},
        {"pps=0", "\"pps=0\": expected a number from 0.1 to 1000000"},
        {"interval=0.5", "\"interval=0.5\": expected a number from 1 to 4000"},
        {"ack-delay=-1", "\"ack-delay=-1\": expected a number from 0 to 60000"},
        {"adv-interval=10", "\"adv-interval=10\": expected a number from 20 to 10240"},
        {"rssi=21", "\"rssi=21\": expected a whole number from -127 to 20"},
        {"drop-after=0", "\"drop-after=0\": expected a whole number from 1 to 1099511627776"},
        {"nack-at=99999999999999999999", "\"nack-at=99999999999999999999\": expected a whole number from 1 to 1099511627776"},
        {"no-connect=maybe", "\"no-connect=maybe\": expected on or off"},
        {"drop-count=0", "\"drop-count=0\": expected a whole number from 1 to 1099511627776"},
        {"power-on-after=0", "\"power-on-after=0\": expected a number from 1 to 3600000"},
        {"radio=dim", "\"radio=dim\": expected on or off"},
        {"omit=nothing", "\"omit=nothing\": expected a UUID such as FF02 or 49535343-8841-43F4-A8D4-ECBE34729BB3"},
        {"service=isse,omit=FF02", "\"omit=FF02\": service isse has no such characteristic"},
        {"pps=100,interval=10", "pps and interval exclude each other"},
        {"per-interval=4", "per-interval needs interval"},
        {"name=tab\there", "\"name=tab\there\": a name has no control characters"},
        {"name=" + QString(249, QLatin1Char('n')), "\"name=" + QString(249, QLatin1Char('n')) + "\": a name has at most 248 bytes"},
        {QString(4097, QLatin1Char(',')), "virtual printer text longer than 4096 characters"},
    };
    // A repeated key quotes its second occurrence, errors that involve two keys quote no item, and
    // the length check names none. The bound 1099511627776 is 2^40, and the 20-digit nack-at
    // overflows into the same range message.
    for (const auto &c : cases) {
        QString error;
        // Both the false result and the exact message are checked, each tagged with its input so a
        // failing case can be identified.
        EXPECT_FALSE(parseVirtualPrinterConfig(c.text, &error)) << c.text.toStdString();
        EXPECT_EQ(error, c.message) << c.text.toStdString();
    }
}

TEST(VirtualPrinterConfigTest, EachKindOffersTheCharacteristicsItsDriverLooksFor)
{
    // Flattens a layout into "service/characteristic/properties" with the properties in hex, so
    // 'c' is 12 and '18' is 24.
    auto uuids = [](VirtualServiceKind kind) {
        QStringList out;
        for (const VirtualServiceLayout &s : virtualGattLayout(kind, "P"))
            for (const VirtualCharacteristicLayout &c : s.characteristics)
                out << s.uuid.toString() + "/" + c.uuid.toString() + "/" + QString::number(c.properties, 16);
        return out.join(' ');
    };
    // Every kind starts with the 180A service holding 2A29 and 2A24, each with properties 2; the
    // trailing space joins this part to the rest.
    const QString info = "180A/2A29/2 180A/2A24/2 ";
    EXPECT_EQ(uuids(VirtualServiceKind::ff00), info + "FF00/FF01/10 FF00/FF02/4 FF00/FF03/10");
    EXPECT_EQ(uuids(VirtualServiceKind::isse),
              info + "49535343-FE7D-4AE5-8FA9-9FAFD205E455/49535343-8841-43F4-A8D4-ECBE34729BB3/c "
                     "49535343-FE7D-4AE5-8FA9-9FAFD205E455/49535343-1E4D-4BD9-BA61-23C647249616/10");
    EXPECT_EQ(uuids(VirtualServiceKind::ffe0), info + "FFE0/FFE1/c FFE0/0000/10");
    EXPECT_EQ(uuids(VirtualServiceKind::framed),
              info + "1B7E8251-2877-41C3-B46E-CF057C562023/ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356/a "
                     "1B7E8251-2877-41C3-B46E-CF057C562023/40B7DE33-93E4-4C8B-A876-D833B415A6CE/a "
                     "1B7E8251-2877-41C3-B46E-CF057C562023/CAC2ABA4-EDBB-4C4A-BBAF-0A84A5CD93A1/a "
                     "1B7E8251-2877-41C3-B46E-CF057C562023/42B8DF34-94E5-4D8C-A978-D9745546B7BF/18");
    // Kind none offers only this common part, and trimmed drops the joining space.
    EXPECT_EQ(uuids(VirtualServiceKind::none), info.trimmed());
}
