# Bash completion for the Ferrowen tools, installed once under each tool's
# name. The commands and options are read from the tool's own --help (and,
# after a command word, from that command's --help), so they cannot drift
# from what the tool accepts.

# Prints the command words and the long options of `tool [command] --help`.
_fewn_help_words() {
  "$@" --help 2>/dev/null | awk '
    /^[A-Za-z].*:$/ { section = $0; next }
    section ~ /^Subcommands:/ && /^  [a-z]/ { print $1 }
    { while (match($0, /--[a-z][a-z-]*/)) { print substr($0, RSTART, RLENGTH); $0 = substr($0, RSTART + RLENGTH) } }'
}

_fewn_complete() {
  local tool="${COMP_WORDS[0]}" cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD-1]}"
  COMPREPLY=()
  case "$prev" in
    --root|--registry|--registry-root|--class-registry|--dde-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    --answers-file|--transcript|--script|--gst)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    --select|--path-map|--answers|--then|--service|--rose-service|--topic|--linger|--late-answer|--no-answer|--wrong-key|--answer-false|--refuse)
      return ;;  # a value of the user's own
  esac
  local words command="" word
  words="$(_fewn_help_words "$tool")"
  local commands
  commands="$(grep -v '^--' <<<"$words")"
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    if grep -qxF -- "$word" <<<"$commands"; then command="$word"; fi
  done
  if [ -n "$command" ]; then
    words+=$'\n'"$(_fewn_help_words "$tool" "$command" | grep '^--')"
  fi
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(grep '^--' <<<"$words" | sort -u)" -- "$cur")
  elif [ -z "$command" ] && [ -n "$commands" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur"; compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -o filenames -F _fewn_complete fewn-host fewn-smalltalk fewn-progressbar fewn-registry fewn-regsvr fewn-gst
