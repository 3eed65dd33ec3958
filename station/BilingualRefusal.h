#ifndef BILINGUALREFUSAL_H
#define BILINGUALREFUSAL_H

#include <QString>

#include "programmer/RunMessage.h"

// The refusal of a check that writes its one line in the language it is given (bool english,
// QString *error), asked in both, so that whoever shows it picks the language when it draws.
class BilingualRefusal
{
public:
    // check(bool english, QString *error) returns false with the line in *error; empty when it passes.
    template <typename Check>
    static RunMessage of(Check check)
    {
        QString english;
        if (check(true, &english))
            return RunMessage();
        QString russian;
        check(false, &russian);
        return RunMessage(english, russian);
    }
};

#endif // BILINGUALREFUSAL_H
