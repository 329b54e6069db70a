# Sourced by the tests that run the example programs, on Linux against an
# installation and under wine64 on the Windows registry: the programs, and
# the line each one must print.
example_programs=(read_setting write_and_list adopt_created_key typed_keys)

# check_example_output DIR: DIR/PROGRAM.txt holds what each program printed.
check_example_output() {
  local dir="$1" program line
  local -A expected=(
    [read_setting]="retries: 5"
    [write_and_list]="  [green]"
    [adopt_created_key]="CKeywright::GetValue: Get value length error (code 2)"
    [typed_keys]="  Servers = [alpha, beta]"
  )
  for program in "${example_programs[@]}"; do
    line="${expected[$program]}"
    if ! grep -Fx -- "$line" "$dir/$program.txt" >/dev/null; then
      echo "$program did not print '$line'; it printed:" >&2
      cat "$dir/$program.txt" >&2
      return 1
    fi
  done
}
