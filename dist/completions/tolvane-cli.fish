# fish completion for tolvane-cli

set -l commands drives info ls cat dump recover search find-lost image

function __tolvane_cli_positionals
    # Number of positional arguments after the command on the line so far.
    set -l words (commandline -opc)
    set -l valued --on-read-error --scan-drives --codepage --fat --to --overwrite --report --clusters --map
    set -l count 0
    set -l skip 0
    for word in $words[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        if string match -q -- '-*' $word
            if contains -- $word $valued
                set skip 1
            end
            continue
        end
        set count (math $count + 1)
    end
    # The first positional is the command itself.
    echo (math $count - 1)
end

function __tolvane_cli_wants_path
    set -l n (__tolvane_cli_positionals)
    if __fish_seen_subcommand_from ls cat
        test $n -eq 1
    else if __fish_seen_subcommand_from recover
        test $n -ge 1
    else
        return 1
    end
end

function __tolvane_cli_wants_source
    set -l n (__tolvane_cli_positionals)
    __fish_seen_subcommand_from drives; and return 0
    __fish_seen_subcommand_from image; and test $n -lt 2; and return 0
    test $n -eq 0
end

complete -c tolvane-cli -f

# Global options.
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l debug -d 'Write the diagnostic log to stderr'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l json -d 'Print one JSON document on stdout'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l no-progress -d 'Draw no progress bar'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l on-read-error -x -a 'ask skip abort ignore' -d 'What an unreadable sector does'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l scan-drives -x -a all -d 'Search sectors FIRST-LAST for lost drives first'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l codepage -x -a '437 737 850 852 857 860 861 863 865 866' -d 'DOS code page of short names'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l fat -x -a '1 2' -d "Set the drive's FAT choice to FAT copy K"
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l no-fat -d "Set the drive's FAT choice to consecutive clusters"
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l free-clusters -d "Set the drive's FAT choice to free clusters"
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l udisks -d 'Open block devices through UDisks2 when permission is lacking'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l map -r -F -d 'The rescue map of an image source'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version'
complete -c tolvane-cli -s h -l help -d 'Print help'

# Commands.
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a drives -d 'List every device with its drives'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a info -d 'Boot sector facts and device geometry'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a ls -d 'List a folder'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a cat -d "Write a file's bytes on stdout"
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a dump -d 'Raw sectors as hex rows'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a recover -d 'Save files and folders'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a search -d 'Search names, list or save the hits'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a find-lost -d 'Search for lost folders and files'
complete -c tolvane-cli -n "not __fish_seen_subcommand_from $commands" -a image -d 'Copy a device to an image file with a map'

# Arguments: SOURCE is a file, PATH starts with a top folder.
complete -c tolvane-cli -n "__fish_seen_subcommand_from $commands; and __tolvane_cli_wants_source" -F
complete -c tolvane-cli -n "__fish_seen_subcommand_from $commands; and __tolvane_cli_wants_path" -a 'Root Deleted Lost Searched'

# Command options.
complete -c tolvane-cli -n "__fish_seen_subcommand_from ls find-lost" -s r -l recursive -d 'Go down into every folder'
complete -c tolvane-cli -n "__fish_seen_subcommand_from cat" -l hex -d 'Hex rows instead of raw bytes'
complete -c tolvane-cli -n "__fish_seen_subcommand_from cat" -l meta -d 'The date taken, camera and size of a photo instead of its bytes'
complete -c tolvane-cli -n "__fish_seen_subcommand_from search" -l lost -d 'Run the lost data search first'
complete -c tolvane-cli -n "__fish_seen_subcommand_from find-lost" -l clusters -x -d 'Cluster range FIRST-LAST'
complete -c tolvane-cli -n "__fish_seen_subcommand_from image" -l map -r -F -d 'The map of what was read'
complete -c tolvane-cli -n "__fish_seen_subcommand_from cat recover search find-lost" -l fat -x -a '1 2' -d 'Follow the chain in FAT copy K'
complete -c tolvane-cli -n "__fish_seen_subcommand_from cat recover search find-lost" -l no-fat -d 'Take consecutive clusters'
complete -c tolvane-cli -n "__fish_seen_subcommand_from cat recover search find-lost" -l free-clusters -d 'Take the free clusters after the first'
complete -c tolvane-cli -n "__fish_seen_subcommand_from recover search find-lost" -l to -x -a '(__fish_complete_directories)' -d 'Destination folder'
complete -c tolvane-cli -n "__fish_seen_subcommand_from recover search find-lost" -l overwrite -x -a 'ask all never' -d 'What an existing destination does'
complete -c tolvane-cli -n "__fish_seen_subcommand_from recover search find-lost" -l report -r -F -d 'Write a recovery report (JSON, or CSV)'
complete -c tolvane-cli -n "__fish_seen_subcommand_from recover search find-lost" -l keep-dates -d "Set saved files' dates from their entries"
