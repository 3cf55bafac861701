"""The boundary's own cost: a three-argument function called by keyword against the same call by
position, and against a plain Python function of three arguments."""

import ombrival_core as om
from harness import compare


def main():
    def python_peer(year, now_year, rows):
        return now_year if year is None else year

    ratios = compare("energy_balance_year(2020, 2024, 8760): by keyword, against by position",
                     lambda: om.energy_balance_year(year=2020, now_year=2024, rows=8760),
                     {"by position": lambda: om.energy_balance_year(2020, 2024, 8760),
                      "a Python function by keyword": lambda: python_peer(year=2020, now_year=2024, rows=8760),
                      "a Python function by position": lambda: python_peer(2020, 2024, 8760)},
                     repeat=9, number=200_000)
    slower = 1 / ratios["by position"]
    host = ratios["a Python function by keyword"] / ratios["a Python function by position"]
    print(f"  keyword time / positional time: {slower:.2f} (target at most 1.5: "
          f"{'met' if slower <= 1.5 else 'MISSED'}); the host's own for a Python function: {host:.2f}")


if __name__ == "__main__":
    main()
