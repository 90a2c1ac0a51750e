# fish completion for zdkpick: its options and the values of --side, --prefer
# and --order before the names ("--" ends the options), then images (*.zdk),
# folders and any file.

# Whether options may still come: no "--" and no name so far, the value of an
# option given as the next word counting as part of its option.
function __zdkpick_before_names
    set -l value_next 0
    for word in (commandline -opc)[2..-1]
        if test $value_next = 1
            set value_next 0
        else if test "$word" = -- ; or not string match -q -- '-?*' $word
            return 1
        else if contains -- $word --side --tracks --prefer --order
            set value_next 1
        end
    end
end

complete -c zdkpick -k -a '(__fish_complete_suffix .zdk)'
set -l options -n __zdkpick_before_names
complete -c zdkpick $options -l side -x -a '0 1' -d 'Keep only this side'
complete -c zdkpick $options -l tracks -x -d 'Keep only these tracks, e.g. 0-39,41'
complete -c zdkpick $options -l prefer -x -a 'last\t"The last read (default)" first\t"The first read"' \
    -d 'Of several copies of a track keep'
complete -c zdkpick $options -l all -d 'Keep every undamaged copy, in read order'
complete -c zdkpick $options -l drop-damaged -d 'Leave out a track whose every copy is damaged'
complete -c zdkpick $options -l order -x \
    -a 'read\t"Where each track was first read (default)" track\t"By track number, side 0 first" side\t"Side 0, then side 1"' \
    -d 'The order of the records'
complete -c zdkpick $options -l salvage -d 'Take the whole records of a source cut short or overfull'
complete -c zdkpick $options -l pack -d 'Store each record packed where that is smaller'
complete -c zdkpick $options -s n -l dry-run -d 'Write nothing; report what would be written'
complete -c zdkpick $options -s f -l force -d 'Replace an existing DEST'
complete -c zdkpick $options -s j -l json -d 'The report as one JSON document'
complete -c zdkpick $options -s q -l quiet -d 'No report'
complete -c zdkpick $options -s v -l verbose -d 'A line for every record read and what became of it'
complete -c zdkpick $options -s h -l help -d 'Show the help and exit'
complete -c zdkpick $options -s V -l version -d 'Show the version and exit'
