#ifndef LISTCOMMAND_H
#define LISTCOMMAND_H

#include <QStringList>

// velkora-records list: a record database's provisioning lists.
//   list import FILE.csv --into RECORD --list NAME   the file's rows into the list, all or none
//   list status RECORD [--list NAME]                 rows left, given and voided, per list
// Its own command line beside the other commands': the arguments after "list". No field's value
// is ever printed. Used on the main thread.
class ListCommand
{
public:
    // Whether the command line is a list command (its operands start "list import" or "list status").
    static bool isListCommand(const QStringList &arguments);
    // Runs it: the exit code (0 done, 1 a wrong argument or a refusal, its lines on standard error).
    static int run(const QStringList &arguments);
};

#endif // LISTCOMMAND_H
