# Sourced by the scripts before any work: sets $positional to their arguments, prints the usage
# ($usage, one line) for --help and exits 0, and refuses an option the script does not know, or
# more arguments than it takes, with the usage on standard error and exit code 2.
# Usage: take_arguments <most arguments> [known option...] -- "$@"
show_usage() {
  printf 'Usage: %s\n' "$usage"
}

refuse_arguments() {
  printf '%s: %s\n' "${0##*/}" "$1" >&2
  show_usage >&2
  exit 2
}

take_arguments() {
  local most=$1 known=() word option
  shift
  while [ "$1" != "--" ]; do
    known+=("$1")
    shift
  done
  shift
  positional=()
  options=()
  for word in "$@"; do
    case $word in
      --help) show_usage; exit 0 ;;
      -*)
        for option in "${known[@]}"; do
          if [ "$word" = "$option" ]; then
            options+=("$word")
            continue 2
          fi
        done
        refuse_arguments "unknown option $word" ;;
      *) positional+=("$word") ;;
    esac
  done
  if [ ${#positional[@]} -gt "$most" ]; then
    refuse_arguments "too many arguments: $*"
  fi
}

# For a script that runs a command given as its arguments: only the first word is the script's
# own to judge.
take_command() {
  case ${1:-} in
    --help) show_usage; exit 0 ;;
    "") refuse_arguments "no command given" ;;
    -*) refuse_arguments "unknown option $1" ;;
  esac
}
