# bash completion for Vendrel_c: the option letters and their continuations,
# and file names after /I=, /M=, /N= and /F=. Every argument is one option,
# so the word is taken whole from the line (bash would cut it at its '='),
# and each offer loses the part before the last word break again, as bash
# replaces only that last part. It needs nothing from bash-completion.

_vendrel_c()
{
    local line=${COMP_LINE:0:COMP_POINT}
    local token=${line##*[[:space:]]}
    local i cut=0
    for ((i = 0; i < ${#token}; i++)); do
        [[ $COMP_WORDBREAKS == *"${token:i:1}"* ]] && cut=$((i + 1))
    done
    COMPREPLY=()

    # After a path's '=': file names, as bash lists them.
    if [[ $token == [/-][IiMmNnFf]=* ]]; then
        local name
        compopt -o filenames 2>/dev/null
        while IFS= read -r name; do
            name=${token:0:3}$name
            COMPREPLY+=("${name:cut}")
        done < <(compgen -f -- "${token:3}")
        return 0
    fi

    # A text, a pattern or a range is the user's own.
    [[ $token == [/-][SsEeRr]=* ]] && return 0

    local prefix=/
    [[ $token == -* ]] && prefix=-
    local options=(I= M= N= OMR OMA OMN ONR ONA ONN A+ A- S= LN LX E= F= C+ C- U+ U- P+ P- V R=)
    local offers=() option
    for option in "${options[@]}"; do
        offers+=("$prefix$option")
    done
    [[ $prefix == - ]] && offers+=(--help --version)
    # The letters in either case: in lower case after lower-case letters.
    local lower=${token,,} offer
    for offer in "${offers[@]}"; do
        if [[ ${offer,,} == "$lower"* ]]; then
            [[ $token == "$lower" && $token == *[a-z]* ]] && offer=${offer,,}
            offer=$token${offer:${#token}}
            COMPREPLY+=("${offer:cut}")
        fi
    done
    # An option that takes more after it gets no space yet: a path, a text,
    # a pattern, a range, a length's digits, a set.
    if ((${#COMPREPLY[@]} == 1)) && [[ $token$COMPREPLY == *= || $token$COMPREPLY == *[Ll][NnXx] ||
        $token$COMPREPLY == *[Aa][+-] ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _vendrel_c Vendrel_c
