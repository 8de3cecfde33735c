/*
 * Pins the command vocabulary text down to the byte, so that any edit to it shows up here and the
 * numbers have to be updated on purpose.
 */
#include "core/commands/CommandVocabulary.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <gtest/gtest.h>

TEST(CommandVocabulary, BytesAreExactlyTheFixedText)
{
    const QByteArray bytes = ql::commandVocabulary().toUtf8();
    EXPECT_EQ(bytes.size(), 7643);
    // The 59 extra bytes are all accounted for by the counts below: 28 characters and 1 more with
    // two extra bytes each in UTF-8, and 1 with one extra byte.
    EXPECT_EQ(ql::commandVocabulary().size(), 7584); // every character is in the BMP
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
              QByteArray("667b8710ce2604de3086aeae4efa1008a4596276192d26d75829e20af6288668"));
    EXPECT_EQ(bytes.count('\n') + 1, 140);
    EXPECT_FALSE(bytes.endsWith('\n'));
    EXPECT_FALSE(bytes.contains('\t'));
    EXPECT_EQ(ql::commandVocabulary().count(QChar(0x2014)), 28);
    EXPECT_EQ(ql::commandVocabulary().count(QChar(0x00D7)), 1);
    EXPECT_EQ(ql::commandVocabulary().count(QChar(0x2026)), 1);
    EXPECT_TRUE(bytes.startsWith("Reply with JSON only: {\"say\": \"...\", \"commands\":[ ... ]}.\n\n"));
    EXPECT_TRUE(bytes.endsWith("\n\nPrefer one precise command over a select+act pair."));
    // Measured in characters, not bytes.
    for (const QByteArray& line : bytes.split('\n'))
        EXPECT_LE(QString::fromUtf8(line).size(), 81) << line.constData();
}

TEST(CommandVocabulary, NoValidCommandsReplyIs7670Bytes)
{
    const QString reply = QStringLiteral("No valid commands. Schema:\n") + ql::commandVocabulary();
    // The heading with its line break is 27 bytes, and 7643 + 27 = 7670.
    EXPECT_EQ(reply.toUtf8().size(), 7670);
}
