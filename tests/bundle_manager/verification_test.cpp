/*
 * Checks the hex decoder, the SHA-256 comparison and the Ed25519 verification from small pieces up
 * to whole signatures. Expected values come from fixed vectors and, in one test, from keys and
 * signatures that the openssl program makes during the run. Error texts are compared in full, so a
 * change in wording breaks these tests just as a change in behaviour does. The RFC vectors are
 * shared: one test accepts them as they are, others damage them or take only their keys.
 */
#include "bundle_manager/verification.h"

#include <gtest/gtest.h>

#include "bundle_manager/hex.h"
#include "fixtures.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

using testing::Bytes;
using testing::bytes_of;

// Dereferences the result without testing it, so the text must be valid hex with an even number of
// digits. Tests of malformed text call decode_hex themselves.
Bytes hex_bytes(std::string_view text) { return *decode_hex(text); }

TEST(HexDecoding, ReadsBothCasesAndNamesTheFirstBadCharacter) {
  EXPECT_EQ(*decode_hex(""), Bytes{});
  EXPECT_EQ(*decode_hex("00ff7A"), (Bytes{0x00, 0xff, 0x7a}));
  EXPECT_EQ(encode_hex(Bytes{0x00, 0xff, 0x7a}), "00ff7a");

  // Each text is paired with its exact error. Positions count from zero, and a character of
  // several bytes is quoted whole: C3 A9 is named as one character at position 0. That literal is
  // split in two because a hex escape takes in every hex digit after it, so "\xA9" and "00" would
  // otherwise merge into one escape.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"\xC3\xA9"
       "00",
       "Invalid character '\xC3\xA9' at position 0"},
  };
  for (const auto& [text, error] : failures) {
    auto decoded = decode_hex(text);
    // ASSERT rather than EXPECT, because error() may only be read from a result that failed.
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error);
  }
}

TEST(Sha256, MatchesTheManifestTextTrimmedAndInAnyCase) {
  const Bytes abc = bytes_of("abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex(abc), digest);

  std::string upper = digest;
  // The inner cast matters: toupper is undefined for a negative value, which a plain char may
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_sha256(abc, upper + "\n"));
  EXPECT_TRUE(verify_sha256(abc, " \t" + digest + "\r\n"));
  // Unicode white space counts too (a no-break space and an ideographic space).
  EXPECT_TRUE(verify_sha256(abc, "\u00A0" + digest + "\u3000"));

  // The last digit changes from d to 0 and two spaces go in front. The error must repeat those
  // spaces, which shows that trimming serves the comparison only and the manifest text is reported
  // as written.
  const std::string damaged = "  " + digest.substr(0, 63) + "0";
  auto mismatch = verify_sha256(abc, damaged);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "SHA-256 mismatch (expected " + damaged + ", got " + digest + ")");
}

// All three fields are hex text. The message may be empty, as in the first vector.
struct Rfc8032Vector {
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr Rfc8032Vector kRfcVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

TEST(Ed25519Signature, AcceptsTheRfcVectorsAndRefusesAnyChange) {
  for (const auto& vector : kRfcVectors) {
    const Bytes message = hex_bytes(vector.message);
    auto verified = verify_signature(message, vector.signature, vector.public_key);
    // The streamed text is evaluated only when the expectation fails, so error() is not read from
    // a successful result.
    EXPECT_TRUE(verified) << vector.public_key << ": " << verified.error();
    // Upper-case digits and surrounding white space in the manifest are fine.
    std::string upper(vector.signature);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_signature(message, "\n " + upper + " \n", vector.public_key));

    // Appending a byte works for the empty message too, where there would be no bit to flip: the
    // first vector's message becomes the single byte 00.
    Bytes changed = message;
    changed.push_back(0x00);
    auto refused = verify_signature(changed, vector.signature, vector.public_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ed25519 verification failed: signature error: Verification equation was not satisfied");
  }
}

TEST(Ed25519Signature, AcceptsSignaturesMadeByTheOpensslCommandLine) {
  testing::TempHome home;
  const auto dir = home.root() / "openssl";
  std::filesystem::create_directories(dir);
  const auto q = [](const std::filesystem::path& p) { return testing::shell_quote(p.string()); };
  const std::string openssl = testing::shell_quote(testing::openssl_program());
  testing::run_command(openssl + " genpkey -algorithm ed25519 -out " + q(dir / "key.pem"));
  testing::run_command(openssl + " pkey -in " + q(dir / "key.pem") + " -pubout -outform DER -out " +
                       q(dir / "pub.der"));
  // The i / 251 term keeps the 256-byte cycle of i * 7 from repeating exactly. At i = 251 the sum
  // is 1757 + 1 = 1758, stored as 222 instead of 221.
  Bytes archive(300'000);
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  testing::write_bytes(dir / "archive.zip", archive);
  // With -rawin openssl takes the file as the message itself and not as a digest made beforehand,
  // which is what verify_signature is given below.
  testing::run_command(openssl + " pkeyutl -sign -rawin -inkey " + q(dir / "key.pem") + " -in " +
                       q(dir / "archive.zip") + " -out " + q(dir / "sig.bin"));

  // The DER form wraps the key in a header and ends with the 32 raw key bytes. The size check
  // comes first because last(32) requires at least that many bytes.
  const Bytes der = testing::read_bytes(dir / "pub.der");
  ASSERT_GE(der.size(), 32u);
  const std::string public_key = encode_hex(std::span(der).last(32));
  const std::string signature = encode_hex(testing::read_bytes(dir / "sig.bin"));
  EXPECT_TRUE(verify_signature(archive, signature, public_key));

  // One flipped bit inside the archive, with the length unchanged, must be enough for a refusal.
  archive[123'456] ^= 0x01;
  auto refused = verify_signature(archive, signature, public_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ed25519 verification failed: signature error: Verification equation was not satisfied");
}

TEST(Ed25519Signature, TellsEveryKindOfBadKeyAndSignatureApart) {
  const auto& good = kRfcVectors[1];
  const Bytes message = hex_bytes(good.message);
  // y = 2 gives no x on the curve: (y^2 - 1) / (d y^2 + 1) is not a square mod p.
  const std::string not_a_point = "02" + std::string(62, '0');
  // S equal to the group order.
  const std::string s_is_order =
      std::string(good.signature.substr(0, 64)) + "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

  // The fields own their text because several rows are built by concatenation; views of those
  // temporaries would dangle once the array is initialised.
  struct Case {
    std::string key;
    std::string signature;
    std::string error;
  };
  // Each row spoils one input and leaves the other as it was, so the error can only come from that
  // one. Lengths are chosen to reach the intended check: "zz" plus 62 zeros is a full 64 digits,
  // 63 zeros are odd, and 62 zeros decode cleanly to 31 bytes. Likewise 127 signature digits are
  // odd and 126 give 63 bytes.
  const Case cases[] = {
      {"zz" + std::string(62, '0'), std::string(good.signature),
       "Invalid embedded public key: Invalid character 'z' at position 0"},
      {std::string(63, '0'), std::string(good.signature), "Invalid embedded public key: Odd number of digits"},
      {std::string(62, '0'), std::string(good.signature), "Embedded public key must be 32 bytes"},
      {"", std::string(good.signature), "Embedded public key must be 32 bytes"},
      {not_a_point, std::string(good.signature),
       "Invalid Ed25519 public key: signature error: Cannot decompress Edwards point"},
      {std::string(good.public_key), std::string(good.signature.substr(0, 127)),
       "Invalid signature hex: Odd number of digits"},
      {std::string(good.public_key), std::string(good.signature.substr(0, 126)), "Signature must be 64 bytes"},
      {std::string(good.public_key), "x" + std::string(good.signature.substr(1)),
       "Invalid signature hex: Invalid character 'x' at position 0"},
      {std::string(good.public_key), s_is_order,
       "Ed25519 verification failed: signature error: Cannot use scalar with high-bit set"},
      {std::string(good.public_key), std::string(kRfcVectors[2].signature),
       "Ed25519 verification failed: signature error: Verification equation was not satisfied"},
  };
  for (const Case& c : cases) {
    auto result = verify_signature(message, c.signature, c.key);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Ed25519Checks, GroupOrderBoundAndPointDecoding) {
  // Turns hex into the fixed array that the checks take. The text must not exceed 64 digits, or
  // the copy would run past the array. The bytes are little-endian, so the first pair of digits is
  // the lowest.
  auto scalar = [](std::string_view hex) {
    std::array<std::uint8_t, 32> bytes{};
    const Bytes decoded = hex_bytes(hex);
    std::copy(decoded.begin(), decoded.end(), bytes.begin());
    return bytes;
  };
  // The bound is strict: the order less one (ec...) passes and the order itself (ed...) does not.
  // The value with only the top byte 20 set is 2^253, above the order although its low bytes are
  // all zero, so the high bytes have to decide.
  EXPECT_TRUE(is_below_group_order(scalar(std::string(64, '0'))));
  EXPECT_TRUE(is_below_group_order(scalar("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")));
  EXPECT_FALSE(is_below_group_order(scalar("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")));
  EXPECT_FALSE(is_below_group_order(scalar("0000000000000000000000000000000000000000000000000000000000000020")));
  EXPECT_FALSE(is_below_group_order(scalar(std::string(64, 'f'))));

  // An encoded point holds y in the low 255 bits and the sign of x in the top bit. Ending in 80
  // therefore leaves y = 1 and sets only the sign, which x = 0 cannot carry.
  for (const auto& vector : kRfcVectors) EXPECT_TRUE(is_curve_point(scalar(vector.public_key)));
  EXPECT_TRUE(is_curve_point(scalar("01" + std::string(62, '0'))));          // the neutral point
  EXPECT_FALSE(is_curve_point(scalar("01" + std::string(60, '0') + "80")));  // x = 0 with the sign bit set
  EXPECT_FALSE(is_curve_point(scalar("02" + std::string(62, '0'))));
  EXPECT_TRUE(is_curve_point(scalar("03" + std::string(62, '0'))));
}

}  // namespace
}  // namespace quillory::bundle_manager
