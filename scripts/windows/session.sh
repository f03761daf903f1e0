# The first session of scripts/check-windows.sh, as keystrokes on the real program: the focus moves the
# way Qt moves it, the same on Windows and on Linux. The caller provides log, keys, type_text, tabs,
# settle, picture, await (a dialog is open and has the keyboard), acknowledge (a message is open; Enter
# closes it), wait_for, no_window, PATIENCE and PHOTO_PATH (the photograph as the file dialog takes it).

run_session() {
    log "registering the first administrator"
    # Login screen, the username has the keyboard: Register is the fourth in line.
    keys Tab Tab Tab space
    settle # the registration screen opens with the keyboard in its first field, Fullname
    type_text 'Mary Wambui'
    keys Tab
    type_text mwambui
    keys Tab
    type_text '+254700123456'
    keys Tab
    type_text 'Kivora#2024'
    keys Tab
    type_text A # the role: Admin
    picture register
    keys Tab space
    acknowledge "Registration Successful"

    log "logging in"
    settle
    # Back on the login screen, the username has the keyboard again.
    keys ctrl+a
    type_text mwambui
    keys Tab ctrl+a
    type_text 'Kivora#2024'
    keys Return
    acknowledge "Login Successful"

    log "adding a member with a passport photograph"
    settle
    # The sidebar's first header has the keyboard: Details, then its Members.
    keys Tab space
    settle
    keys Tab space
    settle 3 # the page loads behind a progress dialog
    # The new screen has the keyboard in its search field: the search button, then Add Member.
    tabs 2
    keys space
    await "Member Form"
    type_text 'Grace Wanjiku'
    keys Tab
    type_text F # Female
    keys Tab Tab
    type_text 12-04-1988
    keys Tab
    type_text M # Married
    keys Tab
    type_text A012345678Z
    picture member-1
    keys Return # Next: the keyboard goes to the step's first field
    settle
    type_text Teacher
    keys Tab
    type_text Sa # Salaried
    keys Tab
    type_text TSC
    keys Tab
    type_text 23456789
    keys Tab space
    await "Open File"
    type_text "$PHOTO_PATH"
    keys Return
    wait_for "the file dialog to close" "$PATIENCE" no_window '^Open File$'
    settle
    picture member-2
    keys Tab Tab space
    settle
    type_text '+254712000101'
    keys Tab
    type_text grace.wanjiku@example.co.ke
    keys Tab
    type_text '1100-80300 Voi'
    keys Tab
    type_text Kenyan
    picture member-3
    keys Tab Tab space
    settle
    type_text Sh # Shares
    keys Tab space Tab Tab # today's date of registration
    type_text Voi
    picture member-4
    keys Tab Tab Tab space
    settle
    type_text 'John Mwangi'
    keys Tab Tab
    type_text '+254722000202'
    keys Tab
    type_text B # Brother
    keys Tab Tab
    type_text 03-09-1985
    picture member-5
    keys Tab Tab space
    acknowledge "Success"
    keys Escape # the form stays open for the next member
    wait_for "the Member Form to close" "$PATIENCE" no_window '^Member Form$'

    log "recording a share"
    settle 2
    # Nine Shift+Tabs back from Add Member reach Contributions (search button, search, settings,
    # Logout, the sidebar's headers from Enquiry up).
    for _ in 1 2 3 4 5 6 7 8 9; do keys shift+Tab; done
    keys space
    settle
    keys Tab Tab space # Savings, Shares
    settle 3
    tabs 2 # from the search field: the search button, Add Share
    keys space
    await "Shares Form"
    keys Down # the one member with a shares account
    settle
    keys Tab ctrl+a
    type_text 5000
    keys Tab Tab ctrl+a
    type_text 05-03-2024
    picture share
    keys Return
    acknowledge "Shares Registration"
    keys Escape
    wait_for "the Shares Form to close" "$PATIENCE" no_window '^Shares Form$'

    log "writing the member's shares statement"
    settle 2
    keys Tab Tab space # from Add Share: export, Statement
    await "Generate Shares Statement"
    keys Down
    keys Return
    acknowledge "Success"

    log "exporting the shares register"
    settle
    keys shift+Tab space
    acknowledge "Export Successful"
    settle 2
}
