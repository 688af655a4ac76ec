// The command line: every form option reaches the form as the window would hold it, and a
// bad command line names the offending word.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmir::cli {
namespace {

using Args = std::vector<std::string>;

// Takes the words by value so a braced list in a test becomes a named vector to hand on. The first
// word is the command itself; no program name stands in front of it.
CliOptions Parse(Args args) {
  return ParseCommandLine(args);
}

TEST(CommandLine, DefaultsAreTheWindowsOwn) {
  const CliOptions o = Parse({"download", "--chip", "MT5725xx", "--image", "a.hex"});
  EXPECT_EQ(o.command, Command::kDownload);
  EXPECT_EQ(o.chip, "MT5725xx");
  EXPECT_EQ(o.image, "a.hex");
  // With no --units on the line, every channel's bit is set, so leaving the option out means all
  // units rather than none.
  EXPECT_TRUE(o.units.all());
  // The expected values come from a default-constructed form, not from literals here. A default
  // changed in FormOptions therefore needs no change in this test, while a parser that writes a
  // default of its own fails it.
  const gang::FormOptions window;
  EXPECT_EQ(o.form.SpinEditVddTim, window.SpinEditVddTim);
  EXPECT_EQ(o.form.CheckBoxPow, window.CheckBoxPow);
  EXPECT_EQ(o.form.RadioGroupSpd, window.RadioGroupSpd);
  EXPECT_EQ(o.form.sn.SNEdit, window.sn.SNEdit);
  // These flags tell a typed value from a default, which the form fields alone cannot show. Joined
  // with "or", one flag wrongly set is enough to fail.
  EXPECT_FALSE(o.deviceAddressGiven || o.voltageGiven || o.clockGiven);
  // Record text in a binary-named image is refused, with the option that loads it anyway.
  const gang::RecordTextRule refuse = RecordTextRuleOf(o);
  EXPECT_EQ(refuse.take, gang::RecordTextTake::kRefuse);
  // The rule carries the way out in its text, so the refusal can name the option that the next
  // lines then pass.
  EXPECT_NE(refuse.anyway.find("--raw"), std::string::npos);
  const CliOptions raw = Parse({"program", "--chip", "MT5725xx", "--image", "a.bin", "--raw"});
  EXPECT_EQ(RecordTextRuleOf(raw).take, gang::RecordTextTake::kAsBytes);
}

TEST(CommandLine, EveryFormOptionReachesTheForm) {
  // Both spellings of a value are mixed on purpose: "--image=b.s19" as one word and "--voltage",
  // "1.8" as two. Each has to give the same result.
  const CliOptions o = Parse({"program",
                              "--chip",
                              "MT5715xx",
                              "--image=b.s19",
                              "--voltage",
                              "1.8",
                              "--i2c-clock",
                              "1000",
                              "--power-on-ms",
                              "2000",
                              "--power-down-ms=100",
                              "--keep-power",
                              "--not-blank-error",
                              "--auto-detect",
                              "--chip-in-ms",
                              "1500",
                              "--take-off-ms",
                              "300",
                              "--quantity",
                              "25",
                              "--device-address",
                              "$AC",
                              "--hvp",
                              "--no-clock-out",
                              "--sn",
                              "0x100",
                              "--sn-increment",
                              "2",
                              "--sn-address",
                              "0xFFF0",
                              "--sn-ascii",
                              "--sn-decimal",
                              "--sn-split",
                              "--units",
                              "1,3,8"});
  // The field holds a position in the list of choices, not a voltage. The message for a bad value
  // lists 3.3, 5.0, 1.8, so 1.8 is the third and arrives as 2.
  EXPECT_EQ(o.form.RadioGpVolt, 2);
  // Here too the typed number is not what is stored: 1000 arrives as 5.
  EXPECT_EQ(o.form.RadioGroupSpd, 5);
  // 2000 is the upper end of the accepted range of 10 to 2000, so this also shows that the limit
  // itself is allowed.
  EXPECT_EQ(o.form.SpinEditVddTim, 2000);
  EXPECT_EQ(o.form.SpinEditPwDnTim, 100);
  // The option has the opposite sense to the box: --keep-power clears it. --no-clock-out below
  // does the same to ChkBoxOscOut.
  EXPECT_FALSE(o.form.CheckBoxPow);
  EXPECT_TRUE(o.form.ChkBoxNotBlkErr);
  EXPECT_TRUE(o.form.CheckBoxAut);
  // Again the limit itself: 1500 passes, while 1501 is refused in the table of bad lines.
  EXPECT_EQ(o.form.SpinEditIn, 1500);
  EXPECT_EQ(o.form.SpinEditOut, 300);
  // One option fills two fields: --quantity ticks the box and puts its 25 in the number beside it.
  EXPECT_TRUE(o.form.ChkBoxNumb);
  EXPECT_EQ(o.form.SpinEditNumb, 25);
  // The address and the serial number fields stay text exactly as typed, prefix included, as an
  // edit box would hold them. Parsing still checks that they read as integers, as the 0xZZ and 12z
  // cases below show.
  EXPECT_EQ(o.form.EditDevAddr, "$AC");
  EXPECT_TRUE(o.form.CheckBoxHVP);
  EXPECT_FALSE(o.form.ChkBoxOscOut);
  // No word on the line names this box by itself; asking for serial numbers through the --sn
  // options has to tick it.
  EXPECT_TRUE(o.form.sn.CheckBoxSN);
  EXPECT_EQ(o.form.sn.SNEdit, "0x100");
  EXPECT_EQ(o.form.sn.GainEdit, "2");
  EXPECT_EQ(o.form.sn.AddrEdit, "0xFFF0");
  EXPECT_TRUE(o.form.sn.ChkBoxStrSN);
  EXPECT_TRUE(o.form.sn.ChkBoxSNDP);
  EXPECT_TRUE(o.form.sn.SnSplit);
  EXPECT_TRUE(o.deviceAddressGiven && o.voltageGiven && o.clockGiven);
  // A bitset prints its highest bit first. Units 1, 3 and 8 are bits 0, 2 and 7, so the text reads
  // 10000101 from unit 8 down to unit 1.
  EXPECT_EQ(o.units.to_string(), "10000101");
}

// One refused command line and a piece of the message it must give. Since a piece is enough,
// wording around it can change without touching the table.
struct BadLine {
  Args args;
  const char* says;  // a part of the message
};

// Empty, but TEST_P needs a class of its own name to tie the test body to the table of cases.
class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, NamesWhatIsWrong) {
  try {
    Parse(GetParam().args);
    // Reached when Parse returns without throwing. An exception of another type is not caught
    // below, so it fails the case as well.
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    // Checked for every case, though it bites where the line carries the password Hush-1: the
    // message has to point to another place for the password without quoting it.
    EXPECT_EQ(std::string(error.what()).find("Hush"), std::string::npos) << "a secret repeated";
  }
}

// The cases also fix which fault is told first. The range cases use a chip called X and still
// expect the range message, so a bad number is reported ahead of a chip name that matches nothing.
// Hints depend on the command: "-chip" suggests --chip under download, but under search, which has
// no such option, it is just an unexpected argument. A new case should hold one fault, or it tests
// this order too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        BadLine{{}, "no command"}, BadLine{{"flash"}, "unknown command 'flash'"},
        BadLine{{"--frobnicate"}, "unknown option '--frobnicate'"},
        BadLine{{"search", "--bogus"}, "unknown option '--bogus'"},
        BadLine{{"search", "--chip", "MT5715xx"}, "'--chip' does not apply to search"},
        BadLine{{"read", "--chip", "MT5715xx", "--out", "x.bin", "--raw"},
                "'--raw' does not apply to read"},
        BadLine{{"download", "--image", "a.bin"}, "needs --chip"},
        BadLine{{"download", "--chip", "MT5715xx"}, "needs --image"},
        BadLine{{"read", "--chip", "MT5715xx"}, "needs --out"},
        BadLine{{"download", "--chip", "MT5715xx", "--image", "a", "--cycles", "3"},
                "--cycles needs --monitor"},
        BadLine{{"monitor", "--cycles"}, "--cycles needs a value"},
        BadLine{{"monitor", "--json=1"}, "--json takes no value"},
        BadLine{{"monitor", "--units", "0"}, "from 1 to 8"},
        BadLine{{"monitor", "--units", "1,9"}, "'9'"},
        BadLine{{"monitor", "--units", "1,,2"}, "''"},
        BadLine{{"program", "--chip", "X", "--image", "a", "--power-on-ms", "5"}, "10 to 2000"},
        BadLine{{"program", "--chip", "X", "--image", "a", "--chip-in-ms", "1501"}, "300 to 1500"},
        BadLine{{"program", "--chip", "X", "--image", "a", "--quantity", "12x"}, "'12x'"},
        BadLine{{"program", "--chip", "X", "--image", "a", "--voltage", "3"},
                "one of 3.3, 5.0, 1.8"},
        BadLine{{"program", "--chip", "X", "--image", "a", "--log-mode", "keep"},
                "one of new, overwrite, append"},
        BadLine{{"upgrade", "extra"}, "unexpected argument 'extra'"},
        // Near misses are named; the chip and the number texts are judged from the words.
        BadLine{{"downlaod"}, "unknown command 'downlaod'; did you mean 'download'?"},
        BadLine{{"help", "serach"}, "did you mean 'search'?"},
        BadLine{{"search", "--unit", "1"}, "unknown option '--unit'; did you mean '--units'?"},
        BadLine{{"monitor", "--cycle", "3"}, "did you mean '--cycles'?"},
        BadLine{{"download", "--chip", "MT5725", "--image", "a"},
                "unknown chip 'MT5725'; did you mean 'MT5725xx'?"},
        BadLine{{"download", "-chip", "MT5725xx", "--image", "a"},
                "unknown option '-chip'; did you mean '--chip'?"},
        BadLine{{"search", "-chip", "MT5725xx"}, "unexpected argument '-chip'"},
        BadLine{{"download", "--chip", "mt57", "--image", "a"}, "did you mean 'MT5715xx', "},
        BadLine{{"download", "--chip", "MT9999", "--image", "a"},
                "unknown chip 'MT9999'; the catalogue has: MT5715xx, MT5725xx"},
        BadLine{{"read", "--chip", "MT5715xx", "--out", "x", "--sn", "12z"},
                "option --sn: '12z' is not a valid integer value"},
        BadLine{{"program", "--chip", "MT5715xx", "--image", "a", "--sn-increment", "1O"},
                "option --sn-increment: '1O'"},
        BadLine{{"program", "--chip", "MT5715xx", "--image", "a", "--sn-address", ""},
                "option --sn-address: ''"},
        BadLine{{"program", "--chip", "MT5715xx", "--image", "a", "--device-address", "0xZZ"},
                "option --device-address: '0xZZ' is not a valid integer value"},
        BadLine{{"download", "--chip", "MT5715xx", "--image", "a", "--fixed-data", "0x1G:AB"},
                "option --fixed-data: '0x1G'"},
        BadLine{{"monitor", "--quiet", "--verbose"}, "exclude each other"},
        BadLine{{"monitor", "--ports", "sim1,sim2,sim1"}, "'sim1' named twice"},
        BadLine{{"monitor", "--ports", "a,b,c,d,e,f,g,h,i"}, "more than 8 ports"},
        BadLine{{"monitor", "--ports", "a,,b"}, "an empty port name"},
        BadLine{{"monitor", "--operator", "Anna\nBob"}, "control characters"},
        BadLine{{"monitor", "--stall-after", "0"}, "from 1 to 86400"},
        BadLine{{"monitor", "--db", ""}, "--db needs a connection string"},
        BadLine{{"db"}, "db needs init or add-station"},
        BadLine{{"db", "inti"}, "unknown db command 'inti'; did you mean 'init'?"},
        BadLine{{"db", "add-station", "line-3"}, "needs NAME and --login ROLE"},
        BadLine{{"db", "add-station", "--login", "line_3"}, "needs NAME and --login ROLE"},
        BadLine{{"db", "init", "--login", "line_3"}, "'--login' does not apply to db init"},
        BadLine{{"db", "add-station", "a", "b", "--login", "c"}, "unexpected argument 'b'"},
        BadLine{{"db", "init", "--db", "host=db password=Hush-1"}, "~/.pgpass"},
        BadLine{{"ship", "--login", "x"}, "'--login' does not apply to ship"},
        BadLine{{"monitor", "--db", "host=db dbname='line"},
                "option --db: the connection string "
                "cannot be read"},
        BadLine{{"report", "--db", "host=db password=Hush-1"}, "~/.pgpass"},
        BadLine{{"monitor", "--db", "postgresql://velmir:Hush-1@db/line"}, "PGPASSFILE"},
        BadLine{{"report", "--station", "A"}, "'--station' does not apply to report"},
        // A job holds every option that changes it: one given beside --job is refused.
        BadLine{{"download", "--job", "a.vjob", "--chip", "MT5725xx"},
                "option --chip changes the job"},
        BadLine{{"download", "--job", "a.vjob", "--image", "b.hex"}, "option --image changes"},
        BadLine{{"program", "--job", "a.vjob", "--sn-split"}, "option --sn-split changes"},
        BadLine{{"download", "--fixed-data", "0x10:A", "--job", "a.vjob"},
                "option --fixed-data changes"},
        BadLine{{"download", "--job", "a.vjob", "--raw"}, "option --raw changes"},
        BadLine{{"download", "--chip", "MT5725xx", "--image", "a", "--confirm", "12345678"},
                "--confirm needs --job"},
        BadLine{{"read", "--chip", "MT5725xx", "--out", "x", "--job", "a.vjob"},
                "'--job' does not apply to read"},
        BadLine{{"job"}, "job needs save, show, sign or verify"},
        BadLine{{"job", "shwo", "a.vjob"}, "did you mean 'show'?"},
        BadLine{{"job", "save", "--chip", "MT5725xx", "--image", "a"}, "job save needs -o"},
        BadLine{{"job", "save", "-o", "a.vjob", "--image", "a"}, "needs --chip"},
        BadLine{{"job", "save", "-o", "a.vjob", "--chip", "MT5725xx", "--image", "a", "--locked"},
                "--locked needs --password-file"},
        BadLine{{"job", "save", "-o", "a.vjob", "--chip", "MT5725xx", "--image", "a", "--monitor"},
                "'--monitor' does not apply to job save"},
        BadLine{{"job", "save", "-o", "a.vjob", "--chip", "MT5725xx", "--image", "a", "--allow",
                 "download,erase"},
                "'erase' is not one of"},
        BadLine{{"job", "show"}, "job show needs the job file"},
        BadLine{{"job", "show", "a.vjob", "b.vjob"}, "unexpected argument 'b.vjob'"},
        BadLine{{"job", "sign", "a.vjob"}, "job sign needs --key"},
        BadLine{{"job", "verify", "a.vjob", "--key", "k.pem"}, "'--key' does not apply"}));

TEST(CommandLine, JobCommandsTakeTheirFilesAndOptions) {
  const CliOptions save = Parse({"job", "save", "-o", "a.vjob", "--chip", "MT5725xx", "--image",
                                 "a.hex", "--name", "Board", "--locked", "--password-file", "pw",
                                 "--ask-id", "--allow", "download,read", "--sn-split"});
  EXPECT_EQ(save.command, Command::kJob);
  EXPECT_EQ(save.jobAction, "save");
  // The path comes from -o for save, but from the plain word after the action for verify; both
  // land in jobPath.
  EXPECT_EQ(save.jobPath, "a.vjob");
  EXPECT_EQ(save.jobName, "Board");
  EXPECT_TRUE(save.jobLocked && save.askId && save.form.sn.SnSplit);
  // The names in --allow set the first and third flags, for download and read. The names left out
  // end as false, so the list states the whole permission.
  EXPECT_EQ(save.allows, (gang::JobAllows{true, false, true, false}));
  const CliOptions verify = Parse({"job", "verify", "a.vjob", "--trust", "k1", "--trust", "k2"});
  EXPECT_EQ(verify.jobPath, "a.vjob");
  // --trust may be repeated, and each use adds a key instead of replacing the one before.
  EXPECT_EQ(verify.trust.size(), 2u);
  // With --job, neither --chip nor --image is required, though download asks for both otherwise.
  // Options about the run itself, such as --units and --monitor, may still stand beside it.
  const CliOptions run = Parse({"download", "--job", "a.vjob", "--confirm", "ABCD1234", "--monitor",
                                "--units", "1,2", "--trust", "k"});
  // A run's job goes to jobFile, apart from the jobPath that the job commands fill.
  EXPECT_EQ(run.jobFile, "a.vjob");
  EXPECT_EQ(run.confirm, "ABCD1234");
  // As an option, --monitor sets follow and leaves the command as download; it is also a command
  // in its own right elsewhere.
  EXPECT_TRUE(run.follow);
}

// A chip name typed in other letters is the one catalogue chip it matches, as the catalogue
// spells it (the core takes names as they are).
TEST(CommandLine, AChipNameInOtherLettersIsTheCataloguesOwn) {
  // The third spelling is the catalogue's own and has to pass unchanged. Just the case of letters
  // is forgiven: the shortened MT5725 is refused with a hint in the table above.
  for (const char* typed : {"mt5725xx", "Mt5725XX", "MT5725xx"}) {
    EXPECT_EQ(Parse({"download", "--chip", typed, "--image", "a"}).chip, "MT5725xx") << typed;
  }
}

// The record's identity: an option wins over its variable, a variable fills what no option
// gave, and a variable with a control character is refused by name.
TEST(CommandLine, IdentityFromOptionsThenEnvironment) {
  CliOptions o = Parse(
      {"monitor", "--station", "line-2", "--ports", "sim3,A10K3Z", "--db", "host=db dbname=line"});
  // Stands in for the process environment, which the test leaves alone. A null answer means the
  // variable is not set.
  const auto env = [](const char* name) -> const char* {
    const std::string_view n = name;
    if (n == "VELMIR_STATION") return "from-env";
    if (n == "VELMIR_OPERATOR") return "Anna";
    if (n == "VELMIR_DB") return "host=elsewhere";
    return nullptr;
  };
  IdentityFromEnvironment(o, env);
  EXPECT_EQ(o.identity.station, "line-2");
  EXPECT_EQ(o.identity.operatorName, "Anna");
  // Neither an option nor a variable gave a work order, so it stays empty and is no error.
  EXPECT_EQ(o.identity.workOrder, "");
  EXPECT_EQ(o.db, "host=db dbname=line");
  // The ports keep the order in which they were typed.
  EXPECT_EQ(o.ports, (std::vector<std::string>{"sim3", "A10K3Z"}));

  CliOptions bare = Parse({"monitor"});
  IdentityFromEnvironment(bare, env);
  EXPECT_EQ(bare.identity.station, "from-env");
  EXPECT_EQ(bare.db, "host=elsewhere");
  // dbGiven stays false although db is now filled, so later code can still tell a typed --db from
  // one taken from the variable.
  EXPECT_FALSE(bare.dbGiven);
  // This lookup answers every name with the same escape sequence, so the refusal does not depend
  // on which variable is read first.
  EXPECT_THROW(IdentityFromEnvironment(bare, [](const char*) { return "a\x1b[2Jb"; }), UsageError);

  // VELMIR_DB is the user's own: a password may stand there, a string that cannot be read may
  // not (told by the variable's name, before any port opens).
  auto db = [](const char* value) {
    // The inner lambda copies value because the outer call has ended by the time it runs; a
    // reference would dangle.
    return [value](const char* name) {
      return std::string_view(name) == "VELMIR_DB" ? value : nullptr;
    };
  };
  CliOptions secret = Parse({"monitor"});
  IdentityFromEnvironment(secret, db("host=db password=Hush-1"));
  // The same string given to --db is refused in the table above. From the variable it is kept
  // whole, password included.
  EXPECT_EQ(secret.db, "host=db password=Hush-1");
  CliOptions broken = Parse({"monitor"});
  try {
    // The quote after host= is never closed, so the string cannot be split into its parts and the
    // password ends up inside the unreadable piece.
    IdentityFromEnvironment(broken, db("host='db password=Hush-1"));
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    // A backward search that starts at position 0 can match only there, so this asks whether the
    // message begins with the variable's name.
    EXPECT_EQ(std::string(error.what()).rfind("VELMIR_DB: ", 0), 0U) << error.what();
    EXPECT_EQ(std::string(error.what()).find("Hush"), std::string::npos) << error.what();
  }
}

TEST(CommandLine, HelpCommandShowsACommandsHelp) {
  // The word after help is taken as the command, and its required options are not asked for:
  // download passes here without --chip or --image.
  const CliOptions download = Parse({"help", "download"});
  EXPECT_TRUE(download.help);
  EXPECT_EQ(download.command, Command::kDownload);
  EXPECT_TRUE(Parse({"help"}).help);
  EXPECT_EQ(Parse({"help"}).command, Command::kNone);
  EXPECT_TRUE(Parse({"help", "chips"}).chipsHelp);
  EXPECT_EQ(CatalogueChipNames().front(), "MT5715xx");
  // The count is fixed here, so adding a chip to the catalogue or removing one means changing this
  // number too.
  EXPECT_EQ(CatalogueChipNames().size(), 8U);
}

TEST(CommandLine, DbTakesItsActionTheStationAndTheLogin) {
  // The station's name is the plain word after the action, while the login needs its option.
  // Leaving out either one is refused in the table above.
  const CliOptions add =
      Parse({"db", "add-station", "line-3", "--login", "line_3", "--db", "host=db dbname=line"});
  EXPECT_EQ(add.command, Command::kDb);
  EXPECT_EQ(add.dbAction, "add-station");
  EXPECT_EQ(add.dbStation, "line-3");
  EXPECT_EQ(add.dbLogin, "line_3");
  EXPECT_EQ(add.db, "host=db dbname=line");
  EXPECT_EQ(Parse({"db", "init"}).dbAction, "init");
}

TEST(CommandLine, SearchLeavesNoRunLogUnlessAsked) {
  // The default depends on the command: "none" for search, "auto" for monitor. A typed --log has
  // to win over it, as the next line shows.
  EXPECT_EQ(Parse({"search"}).log, "none");
  EXPECT_EQ(Parse({"search", "--log", "auto"}).log, "auto");
  EXPECT_EQ(Parse({"monitor"}).log, "auto");
}

TEST(CommandLine, NearestNamesPrefersWhatTheWordBegins) {
  const std::vector<std::string> names = {"MT5715xx", "MT5725xx", "MT5727xx"};
  // Letter case is ignored: mt572 begins MT5725xx and MT5727xx but not MT5715xx, and the matches
  // come back in the order of the list.
  EXPECT_EQ(NearestNames("mt572", names), (std::vector<std::string>{"MT5725xx", "MT5727xx"}));
  // No name begins with this word, so closeness decides. MT5725xx and MT5727xx differ from it in
  // one character, MT5715xx in two, and just the nearest are returned.
  EXPECT_EQ(NearestNames("MT5726xx", names), (std::vector<std::string>{"MT5725xx", "MT5727xx"}));
  EXPECT_TRUE(NearestNames("flash", names).empty());
  // An empty word begins every name, so it must be ruled out on its own or the whole list would
  // come back as a hint.
  EXPECT_TRUE(NearestNames("", names).empty());
}

TEST(CommandLine, HelpNeedsNothingElse) {
  EXPECT_TRUE(Parse({"--help"}).help);
  // Without --help this line would be refused for its missing --chip, so asking for help has to
  // lift the check for required options.
  const CliOptions o = Parse({"download", "--help"});
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.command, Command::kDownload);
  EXPECT_NE(HelpText(Command::kDownload).find("--sn-increment"), std::string::npos);
  // Help lists what applies to the command, in step with the refusal of --chip under search. The
  // search is for a piece of text, so a longer option such as --chip-in-ms would fail it as well.
  EXPECT_EQ(HelpText(Command::kSearch).find("--chip"), std::string::npos);
  EXPECT_TRUE(Parse({"--version"}).version);
}

}  // namespace
}  // namespace velmir::cli
